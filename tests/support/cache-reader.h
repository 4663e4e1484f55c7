// SPDX-License-Identifier: MIT
// Reads a cache file's bytes back into names, directories and flags, so that
// tests can state what a theme must give.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"

struct CachedImage {
  std::string directory;  // the path the entry's directory index names
  uint16_t flags = 0;
  uint32_t image_data_offset = 0;
  // What the scan decides; where the image data lies is the writer's.
  bool operator==(const CachedImage& other) const {
    return directory == other.directory && flags == other.flags;
  }
};
void PrintTo(const CachedImage& image, std::ostream* out);

struct CacheContents {
  uint32_t bucket_count = 0;
  std::vector<std::string> directories;
  // Icon name to its image list, in file order.
  std::map<std::string, std::vector<CachedImage>> icons;
};

// Walks every bucket and chain. Fails the current test when a node lies in
// another bucket than its name's hash gives, or a name occurs twice.
CacheContents read_cache(const std::string& bytes);

// The payload of the pixel data block that the image data block at
// image_data_offset refers to; "" when it refers to none.
std::string pixel_stream_at(const std::string& bytes, uint32_t image_data_offset);

struct CachedMetadata {
  std::vector<uint16_t> rect;  // x0, y0, x1, y1, or empty
  std::vector<std::pair<uint16_t, uint16_t>> attach_points;
  std::vector<std::pair<std::string, std::string>> display_names;  // (language, name)
};

// The meta data block that the image data block at image_data_offset refers
// to; nothing when it refers to none.
std::optional<CachedMetadata> metadata_at(const std::string& bytes, uint32_t image_data_offset);
