#include "cache-writer.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "invariant.h"

namespace {

// Every distinct string is stored once in the file. Its first user counts
// its size into its own block, or reserves a slot in an offset table, and
// stores it there; every later reference writes the stored offset.
struct StringState {
  enum Kind { counted, reserved, stored } kind;
  int64_t offset;
};
using StringOffsets = std::unordered_map<std::string_view, StringState>;

// The stream and the file offset it is at.
struct CacheStream {
  FILE* file;
  int64_t position;
};

bool write_bytes(CacheStream& out, const void* bytes, size_t length) {
  if (fwrite(bytes, 1, length, out.file) != length) return false;
  out.position += static_cast<int64_t>(length);
  return true;
}

void seek(CacheStream& out, int64_t offset) {
  fseek(out.file, static_cast<long>(offset), SEEK_SET);
  out.position = offset;
}

bool write_card16(CacheStream& out, uint32_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  return write_bytes(out, bytes, sizeof bytes);
}

bool write_card32(CacheStream& out, uint32_t value) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return write_bytes(out, bytes, sizeof bytes);
}

bool write_offset(CacheStream& out, int64_t offset) {
  return write_card32(out, static_cast<uint32_t>(offset));
}

bool write_string(CacheStream& out, std::string_view text) {
  static const char padding[4] = {};
  uint32_t size = stored_string_size(text.size());
  return write_bytes(out, text.data(), text.size()) &&
         write_bytes(out, padding, size - text.size());
}

bool write_header(CacheStream& out, int64_t directory_list_offset) {
  return write_card16(out, CACHE_MAJOR_VERSION) && write_card16(out, CACHE_MINOR_VERSION) &&
         write_card32(out, HASH_OFFSET) && write_offset(out, directory_list_offset);
}

// Stored offset of a string, or 0 when it has none yet.
int64_t stored_offset(const StringOffsets& strings, std::string_view text) {
  auto found = strings.find(text);
  return found != strings.end() && found->second.kind == StringState::stored ? found->second.offset
                                                                             : 0;
}

// Bytes a node occupies: the record, its name unless stored before, its
// image list.
int64_t node_size(StringOffsets& strings, const NameNode& node) {
  int64_t size = NAME_NODE_SIZE;
  auto state = strings.try_emplace(node.name, StringState{StringState::counted, 0}).first;
  if (state->second.kind != StringState::stored) size += stored_string_size(node.name.size());
  return size + 4 + int64_t{IMAGE_LIST_ENTRY_SIZE} * static_cast<int64_t>(node.entries.size());
}

WriteResult write_node(CacheStream& out, StringOffsets& strings, NameNode& node,
                       int64_t& node_offset) {
  check_invariant(node_offset == out.position, "*offset == ftell (cache)");
  node.record_offset = static_cast<uint32_t>(node_offset);
  int64_t next_offset = node_offset + node_size(strings, node);
  if (next_offset >= CACHE_SIZE_LIMIT) return WriteResult::too_large;

  int64_t name_offset = stored_offset(strings, node.name);
  bool store_name = name_offset == 0;
  if (store_name) {
    name_offset = node_offset + NAME_NODE_SIZE;
    strings[node.name] = {StringState::stored, name_offset};
  }
  int64_t image_list_offset =
      node_offset + NAME_NODE_SIZE + (store_name ? stored_string_size(node.name.size()) : 0);
  bool written = write_offset(out, node.next ? next_offset : NO_NODE) &&
                 write_offset(out, name_offset) && write_offset(out, image_list_offset) &&
                 (!store_name || write_string(out, node.name)) &&
                 write_card32(out, static_cast<uint32_t>(node.entries.size()));
  for (const ImageEntry& entry : node.entries) {
    written = written && write_card16(out, entry.directory_index) &&
              write_card16(out, entry.suffix_flags) && write_card32(out, 0);
  }
  if (!written) return WriteResult::hash_table_failed;
  node_offset = next_offset;
  return WriteResult::success;
}

WriteResult write_bucket(CacheStream& out, StringOffsets& strings, NameNode* node,
                         int64_t& node_offset) {
  for (; node; node = node->next) {
    WriteResult result = write_node(out, strings, *node, node_offset);
    if (result != WriteResult::success) return result;
  }
  return WriteResult::success;
}

WriteResult write_hash_table(CacheStream& out, StringOffsets& strings, NameBuckets& buckets,
                             int64_t& node_offset) {
  if (!write_card32(out, buckets.bucket_count)) return WriteResult::hash_table_failed;
  for (uint32_t i = 0; i < buckets.bucket_count; i++)
    if (!write_card32(out, 0)) return WriteResult::hash_table_failed;

  node_offset = HASH_OFFSET + 4 + int64_t{4} * buckets.bucket_count;
  for (NameNode* head : buckets.chains) {
    if (!head) continue;
    check_invariant(node_offset % 4 == 0, "node_offset % 4 == 0");
    WriteResult result = write_bucket(out, strings, head, node_offset);
    if (result != WriteResult::success) return result;
  }

  int64_t end = out.position;
  seek(out, HASH_OFFSET + 4);
  for (NameNode* head : buckets.chains)
    if (!write_card32(out, head ? head->record_offset : NO_NODE))
      return WriteResult::hash_table_failed;
  fseek(out.file, 0, SEEK_END);
  out.position = end;
  return WriteResult::success;
}

// The directory list, then the paths that no earlier record stores.
WriteResult write_dir_index(CacheStream& out, StringOffsets& strings,
                            const std::vector<std::string>& directory_list, int64_t offset) {
  check_invariant(offset == out.position, "offset == ftell (cache)");
  std::vector<int64_t> path_offsets;
  path_offsets.reserve(directory_list.size());
  int64_t slot = offset + 4 + int64_t{4} * static_cast<int64_t>(directory_list.size());
  for (const std::string& path : directory_list) {
    auto [state, is_new] = strings.try_emplace(path, StringState{StringState::reserved, slot});
    if (is_new || state->second.kind == StringState::counted) {
      state->second = {StringState::reserved, slot};
      slot += stored_string_size(path.size());
    }
    path_offsets.push_back(state->second.offset);
  }
  if (slot >= CACHE_SIZE_LIMIT) return WriteResult::too_large;

  bool written = write_card32(out, static_cast<uint32_t>(directory_list.size()));
  for (int64_t path_offset : path_offsets) written = written && write_offset(out, path_offset);
  if (!written) return WriteResult::folder_index_failed;
  check_invariant(offset + 4 + 4 * static_cast<int64_t>(directory_list.size()) == out.position,
                  "offset == ftell (cache)");
  for (const std::string& path : directory_list) {
    StringState& state = strings.at(path);
    if (state.kind == StringState::stored) continue;
    check_invariant(state.offset == out.position, "tmp2 == ftell (cache)");
    state.kind = StringState::stored;
    if (!write_string(out, path)) return WriteResult::folder_index_failed;
  }
  return WriteResult::success;
}

}  // namespace

const char* write_failure_message(WriteResult result) {
  switch (result) {
    case WriteResult::success: break;
    case WriteResult::header_failed: return "Failed to write header\n";
    case WriteResult::hash_table_failed: return "Failed to write hash table\n";
    case WriteResult::folder_index_failed: return "Failed to write folder index\n";
    case WriteResult::header_rewrite_failed: return "Failed to rewrite header\n";
    case WriteResult::too_many_directories:
      return "The theme has more than 65536 directories with icons, more than a cache can "
             "index\n";
    case WriteResult::too_large: return "The cache would reach 2 GiB, more than it can address\n";
  }
  return "";
}

WriteResult write_file(FILE* cache, NameBuckets& buckets,
                       const std::vector<std::string>& directory_list) {
  if (directory_list.size() > MAX_DIRECTORIES) return WriteResult::too_many_directories;
  CacheStream out{cache, 0};
  StringOffsets strings;
  if (!write_header(out, 0)) return WriteResult::header_failed;
  int64_t node_offset = 0;
  WriteResult result = write_hash_table(out, strings, buckets, node_offset);
  if (result != WriteResult::success) return result;
  result = write_dir_index(out, strings, directory_list, node_offset);
  if (result != WriteResult::success) return result;
  rewind(cache);
  out.position = 0;
  if (!write_header(out, node_offset)) return WriteResult::header_rewrite_failed;
  return WriteResult::success;
}
