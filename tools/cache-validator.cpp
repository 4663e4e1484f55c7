#include "cache-validator.h"

#include <cstdint>

#include <glib.h>
#include <gdk-pixbuf/gdk-pixdata.h>

#include "cache-format.h"

namespace {

constexpr uint32_t VALIDATE_OFFSETS = 1;
constexpr uint32_t VALIDATE_STRINGS = 2;
constexpr uint32_t VALIDATE_PIXDATA = 4;
constexpr uint32_t VALIDATE_ALL = VALIDATE_OFFSETS | VALIDATE_STRINGS | VALIDATE_PIXDATA;

// The file under check. Bounds checks are made whatever check_flags says;
// the flags only turn the content checks on.
struct CacheView {
  const unsigned char* bytes;
  size_t size;
  uint32_t directory_count;  // every directory_index must stay below it
  uint32_t check_flags;
};

// Positions are 64-bit so that an offset plus a head plus a count times an
// entry size never wraps around: such a sum beyond size is simply out of bounds.
bool lies_in_file(const CacheView& view, uint64_t position, uint64_t width) {
  return position <= view.size && width <= view.size - position;
}

bool read_card16(const CacheView& view, uint64_t offset, uint32_t& value) {
  if (!lies_in_file(view, offset, 2)) return false;
  const unsigned char* p = view.bytes + offset;
  value = (uint32_t{p[0]} << 8) | p[1];
  return true;
}

bool read_card32(const CacheView& view, uint64_t offset, uint32_t& value) {
  if (!lies_in_file(view, offset, 4)) return false;
  const unsigned char* p = view.bytes + offset;
  value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return true;
}

// Scans from offset to the first NUL, which must lie in the file after at
// most MAX_STRING_LENGTH bytes; with graphic_only each byte before it must be
// graphic ASCII.
bool scan_to_nul(const CacheView& view, uint64_t offset, bool graphic_only) {
  uint64_t accepted = 0;
  for (uint64_t position = offset;; ++position) {
    const unsigned char c = view.bytes[position];
    if (c == '\0') return true;
    if (graphic_only && !g_ascii_isgraph(c)) return false;
    ++accepted;
    if (accepted > MAX_STRING_LENGTH || position + 1 >= view.size) return false;
  }
}

// Icon names, directory paths and language tags.
bool verify_string(const CacheView& view, uint64_t offset) {
  if (offset >= view.size) return false;
  if (!(view.check_flags & VALIDATE_STRINGS)) return true;
  return scan_to_nul(view, offset, true);
}

// Display names may hold any UTF-8 text, spaces and non-ASCII included.
bool verify_display_name(const CacheView& view, uint64_t offset) {
  if (offset >= view.size) return false;
  if (!(view.check_flags & VALIDATE_STRINGS)) return true;
  if (!scan_to_nul(view, offset, false)) return false;
  // The NUL lies inside the file, so the length -1 cannot run past it.
  return g_utf8_validate(reinterpret_cast<const char*>(view.bytes + offset), -1, nullptr);
}

bool verify_pixel_data(const CacheView& view, uint64_t offset) {
  uint32_t type, length;
  if (!read_card32(view, offset, type) || !read_card32(view, offset + 4, length)) return false;
  if (type != 0) return false;
  // The stream may not reach the file's last byte.
  if (offset + 8 + length >= view.size) return false;
  if (!(view.check_flags & VALIDATE_PIXDATA)) return true;
  // Deserialising only points the record into the stream; nothing to free.
  GdkPixdata pixdata;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool readable = gdk_pixdata_deserialize(&pixdata, length, view.bytes + offset + 8, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return readable;
}

bool verify_display_names(const CacheView& view, uint64_t offset) {
  uint32_t count;
  if (!read_card32(view, offset, count)) return false;
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t entry = offset + 4 + 8 * j;
    uint32_t lang_offset, name_offset;
    if (!read_card32(view, entry, lang_offset) || !read_card32(view, entry + 4, name_offset))
      return false;
    if (!verify_string(view, lang_offset) || !verify_display_name(view, name_offset)) return false;
  }
  return true;
}

bool verify_meta_data(const CacheView& view, uint64_t offset) {
  uint32_t rect_offset, attach_offset, names_offset;
  if (!read_card32(view, offset, rect_offset) || !read_card32(view, offset + 4, attach_offset) ||
      !read_card32(view, offset + 8, names_offset))
    return false;
  // Only the rectangle's first 4 bytes are bounded, and it must not end the file.
  if (rect_offset != 0 && uint64_t{rect_offset} + 4 >= view.size) return false;
  if (attach_offset != 0) {
    uint32_t count;
    if (!read_card32(view, attach_offset, count)) return false;
    if (uint64_t{attach_offset} + 4 + 4 * uint64_t{count} >= view.size) return false;
  }
  return names_offset == 0 || verify_display_names(view, names_offset);
}

bool verify_image_data(const CacheView& view, uint64_t offset) {
  uint32_t pixel_offset, meta_offset;
  if (!read_card32(view, offset, pixel_offset) || !read_card32(view, offset + 4, meta_offset))
    return false;
  if (pixel_offset != 0 && !verify_pixel_data(view, pixel_offset)) return false;
  return meta_offset == 0 || verify_meta_data(view, meta_offset);
}

bool verify_image_entry(const CacheView& view, uint64_t offset) {
  uint32_t directory_index, image_flags, image_data_offset;
  if (!read_card16(view, offset, directory_index) || !read_card16(view, offset + 2, image_flags) ||
      !read_card32(view, offset + 4, image_data_offset))
    return false;
  if (directory_index >= view.directory_count || image_flags > MAX_IMAGE_FLAGS) return false;
  return image_data_offset == 0 || verify_image_data(view, image_data_offset);
}

bool verify_node(const CacheView& view, uint64_t offset, uint32_t& chain_offset) {
  uint32_t name_offset, image_list_offset, n_images;
  if (!read_card32(view, offset, chain_offset) || !read_card32(view, offset + 4, name_offset) ||
      !read_card32(view, offset + 8, image_list_offset))
    return false;
  if (!verify_string(view, name_offset) || !read_card32(view, image_list_offset, n_images))
    return false;
  for (uint64_t k = 0; k < n_images; ++k) {
    if (!verify_image_entry(view, uint64_t{image_list_offset} + 4 + IMAGE_LIST_ENTRY_SIZE * k))
      return false;
  }
  return true;
}

// Walks the chain in a loop, so any length takes constant stack space. A chain
// that comes back to a node never ends; Brent's algorithm notices this without
// remembering the nodes: a tortoise waits at a node, and every time the steps
// taken since it moved reach a power of two it jumps to the current node. Once
// inside a loop, the walk meets the tortoise when the power exceeds the loop.
bool verify_chain(const CacheView& view, uint32_t offset) {
  uint32_t tortoise = offset;
  uint64_t power = 1, steps = 0;
  for (uint32_t node = offset;;) {
    uint32_t next;
    if (!verify_node(view, node, next)) return false;
    if (next == NO_NODE) return true;
    node = next;
    if (node == tortoise) return false;
    if (++steps == power) {
      tortoise = node;
      power *= 2;
      steps = 0;
    }
  }
}

bool verify_header(const CacheView& view, uint32_t& hash_offset, uint32_t& directory_list_offset) {
  uint32_t major, minor;
  return read_card16(view, 0, major) && read_card16(view, 2, minor) &&
         read_card32(view, 4, hash_offset) && read_card32(view, 8, directory_list_offset) &&
         major == CACHE_MAJOR_VERSION && minor == CACHE_MINOR_VERSION;
}

// Read before the hash table, since its count bounds every directory index.
bool verify_directory_list(CacheView& view, uint64_t offset) {
  if (!read_card32(view, offset, view.directory_count)) return false;
  for (uint64_t i = 0; i < view.directory_count; ++i) {
    uint32_t name_offset;
    if (!read_card32(view, offset + 4 + 4 * i, name_offset) || !verify_string(view, name_offset))
      return false;
  }
  return true;
}

bool verify_hash_table(const CacheView& view, uint64_t offset) {
  uint32_t n_buckets;
  if (!read_card32(view, offset, n_buckets)) return false;
  for (uint64_t i = 0; i < n_buckets; ++i) {
    uint32_t bucket_offset;
    if (!read_card32(view, offset + 4 + 4 * i, bucket_offset)) return false;
    if (bucket_offset != NO_NODE && !verify_chain(view, bucket_offset)) return false;
  }
  return true;
}

bool verify_file(CacheView& view) {
  if (view.bytes == nullptr || view.size == 0) return false;
  uint32_t hash_offset, directory_list_offset;
  return verify_header(view, hash_offset, directory_list_offset) &&
         verify_directory_list(view, directory_list_offset) &&
         verify_hash_table(view, hash_offset);
}

}  // namespace

bool verify_cache_bytes(const unsigned char* bytes, size_t size) {
  CacheView view{bytes, size, 0, VALIDATE_ALL};
  return verify_file(view);
}

bool verify_cache_file(const std::string& path) {
  GMappedFile* mapped = g_mapped_file_new(path.c_str(), FALSE, nullptr);
  if (mapped == nullptr) return false;
  // An empty file may map to no contents at all; the check rejects both.
  const bool valid =
      verify_cache_bytes(reinterpret_cast<const unsigned char*>(g_mapped_file_get_contents(mapped)),
                         g_mapped_file_get_length(mapped));
  g_mapped_file_unref(mapped);
  return valid;
}
