// SPDX-License-Identifier: MIT
#include "cache-reader.h"

#include <gtest/gtest.h>

#include "cache-format.h"
#include "name-buckets.h"

// Follows the offsets stored in a cache and copies out what they lead to. read_cache takes the
// directory list first, because image entries name their directory by index into it, then walks
// the hash table. The image_data_offset it records for an image is what pixel_stream_at and
// metadata_at take to reach that image's blocks. Broken rules are reported as failures of the
// running test.
CacheContents read_cache(const std::string& bytes) {
  CacheContents contents;
  uint32_t directory_list = card32_at(bytes, 8);
  for (uint32_t i = 0, n = card32_at(bytes, directory_list); i < n; i++)
    contents.directories.push_back(string_at(bytes, card32_at(bytes, directory_list + 4 + 4 * i)));

  uint32_t hash = card32_at(bytes, 4);
  contents.bucket_count = card32_at(bytes, hash);
  size_t steps_left = bytes.size() / NAME_NODE_SIZE;  // a looping chain ends the walk
  for (uint32_t bucket = 0; bucket < contents.bucket_count; bucket++) {
    // Heads follow the bucket count, so with the hash at 12 the head of bucket 9 is read at 12 + 4
    // + 36 = 52. A node's first field is the offset of the next one.
    for (uint32_t node = card32_at(bytes, hash + 4 + 4 * bucket); node != NO_NODE;
         node = card32_at(bytes, node)) {
      if (steps_left-- == 0) {
        ADD_FAILURE() << "chain of bucket " << bucket << " loops";
        break;
      }
      std::string name = string_at(bytes, card32_at(bytes, node + 4));
      EXPECT_EQ(name_bucket_hash(name) % contents.bucket_count, bucket) << name;
      // This must come before the lookup below, which inserts the name.
      EXPECT_EQ(contents.icons.count(name), 0u) << "name " << name << " occurs twice";
      uint32_t list = card32_at(bytes, node + 8);
      std::vector<CachedImage>& images = contents.icons[name];
      for (uint32_t k = 0, n = card32_at(bytes, list); k < n; k++) {
        uint32_t entry = list + 4 + 8 * k;
        uint16_t index = card16_at(bytes, entry);
        CachedImage image;
        image.directory = index < contents.directories.size() ? contents.directories[index]
                                                              : "<bad index>";
        image.flags = card16_at(bytes, entry + 2);
        image.image_data_offset = card32_at(bytes, entry + 4);
        images.push_back(image);
      }
    }
  }
  return contents;
}

void PrintTo(const CachedImage& image, std::ostream* out) {
  *out << "{" << image.directory << ", flags " << image.flags << ", data at "
       << image.image_data_offset << "}";
}

std::string pixel_stream_at(const std::string& bytes, uint32_t image_data_offset) {
  uint32_t block = card32_at(bytes, image_data_offset);
  if (block == 0) return {};
  EXPECT_EQ(card32_at(bytes, block), 0u) << "pixel data type";
  uint32_t length = card32_at(bytes, block + 4);
  // The sum is made in 64 bits, as a block offset near the top of the 32-bit range would wrap and
  // seem to fit.
  if (uint64_t{block} + 8 + length > bytes.size()) {
    ADD_FAILURE() << "pixel data at " << block << " runs past the file";
    return {};
  }
  return bytes.substr(block + 8, length);
}

std::optional<CachedMetadata> metadata_at(const std::string& bytes, uint32_t image_data_offset) {
  uint32_t block = card32_at(bytes, image_data_offset + 4);
  if (block == 0) return std::nullopt;
  CachedMetadata metadata;
  // An offset of 0 in any of the block's three fields leaves that member empty. The rectangle is
  // four CARD16s with no count, while the other two lists begin with one.
  if (uint32_t rect = card32_at(bytes, block))
    for (uint32_t i = 0; i < 4; i++) metadata.rect.push_back(card16_at(bytes, rect + 2 * i));
  if (uint32_t points = card32_at(bytes, block + 4))
    for (uint32_t k = 0, n = card32_at(bytes, points); k < n; k++)
      metadata.attach_points.emplace_back(card16_at(bytes, points + 4 + 4 * k),
                                          card16_at(bytes, points + 6 + 4 * k));
  if (uint32_t names = card32_at(bytes, block + 8))
    for (uint32_t k = 0, n = card32_at(bytes, names); k < n; k++)
      metadata.display_names.emplace_back(string_at(bytes, card32_at(bytes, names + 4 + 8 * k)),
                                          string_at(bytes, card32_at(bytes, names + 8 + 8 * k)));
  return metadata;
}
