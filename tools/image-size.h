// SPDX-License-Identifier: MIT
// The size of a PNG or XPM image as its header states it, read without
// decoding the image, so that a check can measure every image of a theme.
#pragma once

#include <cstdint>
#include <optional>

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
