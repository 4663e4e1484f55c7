// SPDX-License-Identifier: MIT
// Whole PNG files, and copies of them that the PNG loader decodes cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "image-size.h"

// The CRC-32 that a PNG chunk carries, of its type and data at at.
uint32_t png_chunk_crc(const unsigned char* at, size_t length);

// The bytes that the signature and the IHDR chunk take at the start of a PNG.
constexpr size_t PNG_HEADER_BYTES = 33;

// The size that a PNG's IHDR chunk gives, when bytes start with one that
// libpng reads: right after the signature, its CRC right and its values
// within libpng's limits. Nothing otherwise: libpng stops there, before it
// makes room for any pixel.
std::optional<ImageSize> png_header_size(std::string_view bytes);

// When bytes are a whole PNG, a copy of it whose IDAT chunks hold the same
// filtered rows in stored (uncompressed) deflate blocks, every other chunk
// as it stands; otherwise nothing.
//
// Whole means: the signature; chunks whose lengths fit the file, an IHDR
// first with values libpng accepts, through IEND (what follows is never
// read); IDAT chunks one after another, with lengths below 2^31 and CRCs
// right; and their data, taken together, one zlib stream with its checksum
// right that ends where they end and inflates to exactly the filtered rows
// the header's size and format need. The stream's header must declare a
// window of 32 KiB or one that holds all the rows: libpng inflates with the
// window declared, and whether it meets a distance beyond a smaller one
// depends on how its input happens to be cut. The other chunks' CRCs are
// left to libpng, which refuses or drops a chunk with a wrong one alike
// whether it reads a file itself or is fed it all at once.
//
// Fed a file all at once, the PNG loader hands back the rows it decoded
// when the data ends early or its stream is damaged, where reading the file
// itself fails; for a whole PNG the two give one image, and the copy gives
// it as well, without a second inflating. Rows of more than
// CACHE_SIZE_LIMIT bytes are not inflated: their file gives nothing.
std::vector<unsigned char> stored_copy_of_whole_png(std::string_view bytes);
