// SPDX-License-Identifier: MIT
#include "icon-cache-reader.h"

#include <cstring>
#include <optional>

#include "cache-format.h"
#include "name-buckets.h"

namespace {

std::optional<uint32_t> card32(std::string_view cache, uint64_t offset) {
  // The offset has 64 bits, so adding 4 can't wrap round for callers that widen theirs first. In
  // 12 bytes, 8 is the last offset that can be read.
  if (offset + 4 > cache.size()) return std::nullopt;
  return load_card32(reinterpret_cast<const unsigned char*>(cache.data() + offset));
}

// The NUL-terminated string at offset; nothing when it runs past the end.
std::optional<std::string_view> string_at(std::string_view cache, uint32_t offset) {
  if (offset >= cache.size()) return std::nullopt;
  const void* end = memchr(cache.data() + offset, '\0', cache.size() - offset);
  if (!end) return std::nullopt;
  return cache.substr(offset, static_cast<const char*>(end) - (cache.data() + offset));
}

// The image list offset of the node of name, following the chain of its
// bucket; a chain walks at most as many nodes as the file can hold.
std::optional<uint32_t> image_list_of(std::string_view cache, std::string_view name) {
  const std::optional<uint32_t> hash_offset = card32(cache, 4);
  const std::optional<uint32_t> buckets = hash_offset ? card32(cache, *hash_offset) : std::nullopt;
  // Without buckets there is nothing to follow, and the remainder below would divide by zero.
  if (!buckets || *buckets == 0) return std::nullopt;
  const uint64_t bucket = name_bucket_hash(name) % *buckets;
  std::optional<uint32_t> node = card32(cache, *hash_offset + 4 + 4 * bucket);
  // The step limit ends a chain that leads back into itself.
  for (size_t steps = cache.size() / NAME_NODE_SIZE; node && *node != NO_NODE && steps > 0;
       steps--) {
    // A node holds three fields of four bytes: the next node's offset at 0, its name's offset at 4
    // and its image list's offset at 8. Names are compared because different ones can share a
    // bucket.
    const std::optional<uint32_t> name_offset = card32(cache, uint64_t{*node} + 4);
    const std::optional<std::string_view> node_name =
        name_offset ? string_at(cache, *name_offset) : std::nullopt;
    if (!node_name) return std::nullopt;
    if (*node_name == name) return card32(cache, uint64_t{*node} + 8);
    node = card32(cache, *node);
  }
  return std::nullopt;
}

}  // namespace

std::vector<CachedDirectory> cached_directories(std::string_view cache, std::string_view name) {
  std::vector<CachedDirectory> found;
  const std::optional<uint32_t> list = image_list_of(cache, name);
  const std::optional<uint32_t> images = list ? card32(cache, *list) : std::nullopt;
  // The directory list, like the image list, starts with its count; the offsets of the paths
  // follow, four bytes each.
  const std::optional<uint32_t> directory_list = card32(cache, 8);
  const std::optional<uint32_t> directories =
      directory_list ? card32(cache, *directory_list) : std::nullopt;
  if (!images || !directories) return found;
  // Entries are 8 bytes long, after the list's 4-byte count; only the first half of each is needed
  // here.
  for (uint32_t k = 0; k < *images; k++) {
    // The entry's directory_index and image_flags, two CARD16s read as one.
    const std::optional<uint32_t> entry = card32(cache, uint64_t{*list} + 4 + 8 * k);
    if (!entry) break;
    // The upper half is the directory's index, the lower its flags: 0x00030005 means directory 3
    // with flags 5.
    const uint32_t index = *entry >> 16;
    if (index >= *directories) break;
    const std::optional<uint32_t> path_offset =
        card32(cache, uint64_t{*directory_list} + 4 + 4 * index);
    const std::optional<std::string_view> path =
        path_offset ? string_at(cache, *path_offset) : std::nullopt;
    if (!path) break;
    // The path is a view into the cache, whose bytes must outlive the result.
    found.push_back({*path, *entry & 0xFFFF});
  }
  return found;
}
