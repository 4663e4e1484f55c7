// SPDX-License-Identifier: MIT
#include "cache-writer.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "invariant.h"
#include "messages.h"

namespace {

// Every distinct string is stored once in the file. The node or meta data
// block that first needs a string counts its size into its own, or reserves
// a slot for it in an offset table, and stores it there; every later
// reference writes the stored offset.
struct StringState {
  enum Kind { counted, reserved, stored } kind;
  int64_t offset;
};
using StringOffsets = std::unordered_map<std::string_view, StringState>;

// Bytes gathered before they go to the stream: a call of the stream for
// every field of a node costs more than the field.
constexpr size_t WRITE_RUN = 4096;

struct Writer {
  FILE* file;
  const IconTable& table;
  int64_t position;  // the file offset the stream is at, with the pending bytes
  StringOffsets strings;
  int error;  // errno of the write the stream refused, for the user
  // Written, not yet handed to the stream: a node's fields are a few bytes
  // each, and hundreds of thousands of them are copied here.
  size_t pending_size;
  char pending[WRITE_RUN];
};

bool put(Writer& out, const void* bytes, size_t length) {
  if (fwrite(bytes, 1, length, out.file) == length) return true;
  out.error = errno;
  return false;
}

// Hands the pending bytes to the stream. Each stage of the file ends with
// this, so that a failure is told as the stage's whose bytes met it.
bool flush(Writer& out) {
  const bool written = put(out, out.pending, out.pending_size);
  out.pending_size = 0;
  return written;
}

// Bytes that do not fit in the pending run: those go first.
bool write_bytes_beyond_run(Writer& out, const void* bytes, size_t length) {
  if (!flush(out)) return false;
  if (length >= WRITE_RUN) {
    if (!put(out, bytes, length)) return false;
  } else {
    memcpy(out.pending, bytes, length);
    out.pending_size = length;
  }
  out.position += static_cast<int64_t>(length);
  return true;
}

// Small enough to be inlined in the writing of every field.
inline bool write_bytes(Writer& out, const void* bytes, size_t length) {
  if (out.pending_size + length > WRITE_RUN) return write_bytes_beyond_run(out, bytes, length);
  memcpy(out.pending + out.pending_size, bytes, length);
  out.pending_size += length;
  out.position += static_cast<int64_t>(length);
  return true;
}

void seek(Writer& out, int64_t offset) {
  fseek(out.file, static_cast<long>(offset), SEEK_SET);
  out.position = offset;
}

bool write_card16(Writer& out, uint32_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  return write_bytes(out, bytes, sizeof bytes);
}

bool write_card32(Writer& out, uint32_t value) {
  unsigned char bytes[4];
  store_card32(bytes, value);
  return write_bytes(out, bytes, sizeof bytes);
}

// Offsets are checked below 2^31 before anything that holds them is written.
bool write_offset(Writer& out, int64_t offset) {
  return write_card32(out, static_cast<uint32_t>(offset));
}

bool write_string(Writer& out, std::string_view text) {
  static const char padding[4] = {};
  uint32_t size = stored_string_size(text.size());
  return write_bytes(out, text.data(), text.size()) &&
         write_bytes(out, padding, size - text.size());
}

bool write_header(Writer& out, int64_t directory_list_offset) {
  return write_card16(out, CACHE_MAJOR_VERSION) && write_card16(out, CACHE_MINOR_VERSION) &&
         write_card32(out, HASH_OFFSET) && write_offset(out, directory_list_offset);
}

// Stored size of a string that no one has met yet, which then counts as met.
int64_t count_string(StringOffsets& strings, std::string_view text) {
  bool is_new = strings.try_emplace(text, StringState{StringState::counted, 0}).second;
  return is_new ? stored_string_size(text.size()) : 0;
}

// For a string in an offset table: its offset, reserving the slot for it
// when no earlier record stores it.
int64_t reserve_string(StringOffsets& strings, std::string_view text, int64_t& slot) {
  auto [state, is_new] = strings.try_emplace(text, StringState{StringState::reserved, slot});
  if (is_new || state->second.kind == StringState::counted) {
    state->second = {StringState::reserved, slot};
    slot += stored_string_size(text.size());
  }
  return state->second.offset;
}

// Writes the strings an offset table reserved, at the slots it gave them.
template <class Strings>
bool write_reserved_strings(Writer& out, const Strings& texts) {
  for (std::string_view text : texts) {
    StringState& state = out.strings.at(text);
    check_invariant(state.kind != StringState::counted, "tmp2 != 0 && tmp2 != -1");
    if (state.kind == StringState::stored) continue;
    check_invariant(state.offset == out.position, "tmp2 == ftell (cache)");
    state.kind = StringState::stored;
    if (!write_string(out, text)) return false;
  }
  return true;
}

int64_t meta_data_block_size(StringOffsets& strings, const IconMetadata& metadata) {
  const int64_t attach_count = static_cast<int64_t>(metadata.attach_points.size());
  const int64_t name_count = static_cast<int64_t>(metadata.display_names.size());
  if (!metadata.has_text_rect && attach_count == 0 && name_count == 0) return 0;
  int64_t size = 12;
  if (metadata.has_text_rect) size += 8;
  if (attach_count > 0) size += 4 + 4 * attach_count;
  if (name_count > 0) size += 4 + 8 * name_count;
  for (const DisplayName& pair : metadata.display_names)
    size += count_string(strings, pair.language) + count_string(strings, pair.name);
  return size;
}

// Claims a shared block for image: the first entry that asks becomes the
// one that writes it and gets its size, computed then; every other entry
// gets 0. Asking again gives the same answer.
template <class ComputeSize>
int64_t claim_block(SharedBlock& block, const ImageEntry& image, ComputeSize compute_size) {
  if (!block.writer) {
    block.writer = &image;
    block.size = compute_size();
  }
  return block.writer == &image ? block.size : 0;
}

// The pixel data block image writes: the type and length, then the stream.
int64_t claim_pixel_data_block(const IconTable& table, const ImageEntry& image) {
  PixelRecord* record = table.records_of(image).pixel_record;
  if (!record || !record->has_pixdata) return 0;
  int64_t size =
      claim_block(record->block, image, [&] { return 8 + int64_t{record->pixdata.length}; });
  check_invariant(size % 4 == 0, "image->pixel_data_size % 4 == 0");
  return size;
}

// The meta data block image writes. Its size counts the strings that no
// earlier record stores, so it is fixed when the block is claimed.
int64_t claim_meta_data_block(Writer& out, const ImageEntry& image) {
  IconMetadata* metadata = out.table.records_of(image).icon_metadata;
  if (!metadata) return 0;
  int64_t size = claim_block(metadata->block, image,
                             [&] { return meta_data_block_size(out.strings, *metadata); });
  check_invariant(size % 4 == 0, "image->icon_data_size % 4 == 0");
  return size;
}

// The entry's image data block with the blocks it writes; 0 for an entry
// with neither pixel record nor metadata.
int64_t image_data_size(Writer& out, const ImageEntry& image) {
  // Most entries have no records, and claim nothing.
  if (!image.has_records) return 0;
  return IMAGE_DATA_BLOCK_SIZE + claim_pixel_data_block(out.table, image) +
         claim_meta_data_block(out, image);
}

bool write_pixel_data(Writer& out, const PixelRecord& record) {
  const uint32_t length = record.pixdata.length;
  return write_card32(out, 0) && write_card32(out, length) &&
         write_bytes(out, record.stream.get(), length);
}

bool write_icon_data(Writer& out, const IconMetadata& metadata) {
  const uint32_t attach_count = static_cast<uint32_t>(metadata.attach_points.size());
  const uint32_t name_count = static_cast<uint32_t>(metadata.display_names.size());
  int64_t ofs = int64_t{metadata.block.offset} + 12;
  bool written = write_offset(out, metadata.has_text_rect ? ofs : 0);
  if (metadata.has_text_rect) ofs += 8;
  written = written && write_offset(out, attach_count > 0 ? ofs : 0);
  if (attach_count > 0) ofs += 4 + 4 * int64_t{attach_count};
  written = written && write_offset(out, name_count > 0 ? ofs : 0);
  if (metadata.has_text_rect)
    for (int32_t value : metadata.text_rect) written = written && write_card16(out, value);
  if (attach_count > 0) {
    written = written && write_card32(out, attach_count);
    for (const AttachPoint& point : metadata.attach_points)
      written = written && write_card16(out, point.x) && write_card16(out, point.y);
  }
  if (!written || name_count == 0) return written;

  std::vector<std::string_view> strings;
  for (const DisplayName& pair : metadata.display_names) {
    strings.push_back(pair.language);
    strings.push_back(pair.name);
  }
  written = write_card32(out, name_count);
  int64_t slot = ofs + 4 + 8 * int64_t{name_count};
  for (std::string_view text : strings)
    written = written && write_offset(out, reserve_string(out.strings, text, slot));
  if (!written) return false;
  check_invariant(ofs + 4 + 8 * int64_t{name_count} == out.position, "ofs == ftell (cache)");
  return write_reserved_strings(out, strings);
}

// The image list of a node, then the image data of each entry in list order,
// starting at image_data_offset.
bool write_images(Writer& out, const ImageEntry* entries, uint32_t count,
                  int64_t image_data_offset) {
  bool written = write_card32(out, count);
  int64_t offset = image_data_offset;
  for (const ImageEntry* entry = entries; entry != entries + count; entry++) {
    int64_t size = image_data_size(out, *entry);
    written = written && write_card16(out, entry->directory_index) &&
              write_card16(out, entry->suffix_flags) && write_offset(out, size > 0 ? offset : 0);
    offset += size;
  }
  offset = image_data_offset;
  for (const ImageEntry* entry = entries; entry != entries + count; entry++) {
    if (!written) return false;
    if (!entry->has_records) continue;  // nothing to claim or write
    int64_t pixel_size = claim_pixel_data_block(out.table, *entry);
    int64_t meta_size = claim_meta_data_block(out, *entry);
    if (image_data_size(out, *entry) == 0) continue;
    const EntryRecords& records = out.table.records_of(*entry);
    PixelRecord* pixels = records.pixel_record;
    IconMetadata* metadata = records.icon_metadata;
    if (pixel_size > 0) pixels->block.offset = static_cast<uint32_t>(offset + 8);
    if (meta_size > 0) metadata->block.offset = static_cast<uint32_t>(offset + 8 + pixel_size);
    written = write_offset(out, pixels ? pixels->block.offset : 0) &&
              write_offset(out, metadata ? metadata->block.offset : 0) &&
              (pixel_size == 0 || write_pixel_data(out, *pixels)) &&
              (meta_size == 0 || write_icon_data(out, *metadata));
    offset += IMAGE_DATA_BLOCK_SIZE + pixel_size + meta_size;
  }
  return written;
}

// Writes node at node_offset, which must be the stream's position; has_next
// tells whether another node follows it in its chain.
WriteResult write_node(Writer& out, NameNode& node, bool has_next, int64_t& node_offset) {
  check_invariant(node_offset == out.position, "*offset == ftell (cache)");
  node.record_offset = static_cast<uint32_t>(node_offset);
  const std::string_view name = out.table.names[node.name];
  const ImageEntry* entries = out.table.entries_of(node.name);
  const uint32_t count = out.table.entry_count(node.name);
  // The record, the name unless met before, the image list.
  auto [name_state, name_is_new] =
      out.strings.try_emplace(name, StringState{StringState::counted, 0});
  const int64_t image_data_offset = node_offset + NAME_NODE_SIZE +
                                    (name_is_new ? stored_string_size(name.size()) : 0) + 4 +
                                    int64_t{IMAGE_LIST_ENTRY_SIZE} * count;
  int64_t node_image_data_size = 0;
  for (const ImageEntry* entry = entries; entry != entries + count; entry++)
    node_image_data_size += image_data_size(out, *entry);
  check_invariant(node_image_data_size % 4 == 0, "image_data_size % 4 == 0");
  const int64_t next_offset = image_data_offset + node_image_data_size;
  if (next_offset >= CACHE_SIZE_LIMIT) return WriteResult::too_large;

  StringState& state = name_state->second;
  const bool store_name = state.kind != StringState::stored;
  if (store_name) state = {StringState::stored, node_offset + NAME_NODE_SIZE};
  const int64_t image_list_offset =
      node_offset + NAME_NODE_SIZE + (store_name ? stored_string_size(name.size()) : 0);
  bool written = write_offset(out, has_next ? next_offset : NO_NODE) &&
                 write_offset(out, state.offset) && write_offset(out, image_list_offset) &&
                 (!store_name || write_string(out, name)) &&
                 write_images(out, entries, count, image_data_offset);
  if (!written) return WriteResult::hash_table_failed;
  node_offset = next_offset;
  return WriteResult::success;
}

// Writes the chain of one bucket, nodes [begin, end) of the buckets.
WriteResult write_bucket(Writer& out, NameNode* begin, NameNode* end, int64_t& node_offset) {
  for (NameNode* node = begin; node != end; node++) {
    WriteResult result = write_node(out, *node, node + 1 != end, node_offset);
    if (result != WriteResult::success) return result;
  }
  return WriteResult::success;
}

WriteResult write_hash_table(Writer& out, NameBuckets& buckets, int64_t& node_offset) {
  if (!write_card32(out, buckets.bucket_count)) return WriteResult::hash_table_failed;
  for (uint32_t i = 0; i < buckets.bucket_count; i++)
    if (!write_card32(out, 0)) return WriteResult::hash_table_failed;

  node_offset = HASH_OFFSET + 4 + int64_t{4} * buckets.bucket_count;
  NameNode* nodes = buckets.nodes.data();
  for (uint32_t i = 0; i < buckets.bucket_count; i++) {
    if (buckets.chain_starts[i] == buckets.chain_starts[i + 1]) continue;
    check_invariant(node_offset % 4 == 0, "node_offset % 4 == 0");
    WriteResult result = write_bucket(out, nodes + buckets.chain_starts[i],
                                      nodes + buckets.chain_starts[i + 1], node_offset);
    if (result != WriteResult::success) return result;
  }

  const int64_t end = out.position;
  if (!flush(out)) return WriteResult::hash_table_failed;
  seek(out, HASH_OFFSET + 4);
  for (uint32_t i = 0; i < buckets.bucket_count; i++) {
    const bool empty = buckets.chain_starts[i] == buckets.chain_starts[i + 1];
    if (!write_card32(out, empty ? NO_NODE : nodes[buckets.chain_starts[i]].record_offset))
      return WriteResult::hash_table_failed;
  }
  if (!flush(out)) return WriteResult::hash_table_failed;
  fseek(out.file, 0, SEEK_END);
  out.position = end;
  return WriteResult::success;
}

// The directory list, then the paths that no earlier record stores.
WriteResult write_dir_index(Writer& out, const std::vector<std::string>& directory_list,
                            int64_t offset) {
  check_invariant(offset == out.position, "offset == ftell (cache)");
  const int64_t count = static_cast<int64_t>(directory_list.size());
  std::vector<int64_t> path_offsets;
  path_offsets.reserve(directory_list.size());
  int64_t slot = offset + 4 + 4 * count;
  for (const std::string& path : directory_list)
    path_offsets.push_back(reserve_string(out.strings, path, slot));
  if (slot >= CACHE_SIZE_LIMIT) return WriteResult::too_large;

  bool written = write_card32(out, static_cast<uint32_t>(count));
  for (int64_t path_offset : path_offsets) written = written && write_offset(out, path_offset);
  if (!written) return WriteResult::folder_index_failed;
  check_invariant(offset + 4 + 4 * count == out.position, "offset == ftell (cache)");
  return write_reserved_strings(out, directory_list) && flush(out)
             ? WriteResult::success
             : WriteResult::folder_index_failed;
}

}  // namespace

const char* write_failure_message(WriteResult result) {
  switch (result) {
    case WriteResult::success: break;
    case WriteResult::header_failed: return N_("Failed to write header\n");
    case WriteResult::hash_table_failed: return N_("Failed to write hash table\n");
    case WriteResult::folder_index_failed: return N_("Failed to write folder index\n");
    case WriteResult::header_rewrite_failed: return N_("Failed to rewrite header\n");
    case WriteResult::too_many_directories:
      return N_("The theme has more than 65536 directories with icons, more than a cache can "
                "index\n");
    case WriteResult::too_large:
      return N_("The cache would reach 2 GiB, more than it can address\n");
  }
  return "";
}

namespace {

WriteResult write_whole_file(Writer& out, NameBuckets& buckets,
                             const std::vector<std::string>& directory_list) {
  if (directory_list.size() > MAX_DIRECTORIES) return WriteResult::too_many_directories;
  if (!write_header(out, 0) || !flush(out)) return WriteResult::header_failed;
  int64_t node_offset = 0;
  WriteResult result = write_hash_table(out, buckets, node_offset);
  if (result != WriteResult::success) return result;
  result = write_dir_index(out, directory_list, node_offset);
  if (result != WriteResult::success) return result;
  rewind(out.file);
  out.position = 0;
  if (!write_header(out, node_offset) || !flush(out)) return WriteResult::header_rewrite_failed;
  return WriteResult::success;
}

}  // namespace

WriteOutcome write_file(FILE* cache, const IconTable& icon_table, NameBuckets& buckets,
                        const std::vector<std::string>& directory_list) {
  Writer out{cache, icon_table, 0, {}, 0, 0, {}};
  // Every name is met, and most strings are names.
  out.strings.reserve(icon_table.size() + directory_list.size());
  const WriteResult result = write_whole_file(out, buckets, directory_list);
  return {result, out.error};
}
