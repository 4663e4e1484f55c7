// SPDX-License-Identifier: MIT
// Image files of the tests' own making, and what the cache holds for an
// image.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <string_view>
#include <vector>

// A PNG of the given size whose pixels derive from seed.
std::string png_image(int width, int height, bool alpha, int seed = 0);
// A two-colour XPM image.
std::string xpm_image(int width, int height);

// The format a PNG's IHDR gives.
struct PngFormat {
  int width = 8, height = 8;
  int colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int depth = 8;
  bool interlaced = false;
};
// A PNG of that format whose filtered rows, of every filter type, and
// palette derive from seed, compressed by zlib into IDAT chunks of at most
// idat_size bytes.
std::string png_file(const PngFormat& format, int seed = 0, size_t idat_size = 8192);

// A whole PNG of that format whose rows are all zeros, which compress to
// next to nothing: a file of a few megabytes for billions of pixels.
std::string blank_png(const PngFormat& format);

// A PNG chunk of that type and data, with its CRC.
std::string png_chunk(std::string_view type, std::string_view data);

struct PngChunk {
  size_t offset;  // of its length field in the file
  std::string type;
  size_t length;  // of its data
};
// The chunks of png after its signature, as far as their lengths fit.
std::vector<PngChunk> png_chunks(const std::string& png);
// png with the CRC of every chunk that fits made right, so that damage done
// to it reaches what the chunks hold.
std::string with_crcs_fixed(std::string png);

// The serialised pixdata the cache holds for pixbuf, its row padding zeros.
std::string pixdata_stream(GdkPixbuf* pixbuf);
