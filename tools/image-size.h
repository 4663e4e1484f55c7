// SPDX-License-Identifier: MIT
// The size of a PNG or XPM image as its header states it, read without
// decoding the image, so that a check can measure every image of a theme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The width and height in the header of the image open at fd, a PNG for
// SUFFIX_PNG and an XPM for SUFFIX_XPM: the sizes of a PNG's IHDR chunk, the
// first two values of an XPM's first string within its first 4 KiB.
// Nothing when the file cannot be read, does not start as that format
// does, or gives a size that is not 1 or more. Only the header is looked
// at, from the start of the file whatever fd's offset: its checksum and the
// rest of the file are not, so an image that fails to load further on
// still gives its size.
std::optional<ImageSize> read_image_size(int fd, uint32_t suffix_flag);

// How many first bytes of an image of the suffix flag its size is read
// from, at most.
size_t image_header_size(uint32_t suffix_flag);

// The size that header, the first bytes of an image of the suffix flag (at
// least image_header_size of them where the file holds as many), gives, as
// read_image_size reads it.
std::optional<ImageSize> image_size_of(std::string_view header, uint32_t suffix_flag);
