// SPDX-License-Identifier: MIT
#include "cache-validator.h"

#include <glib.h>
#include <gdk-pixbuf/gdk-pixdata.h>

#include <vector>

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
  CacheFault* fault;  // where the first failure is told, if anywhere
  // Offsets of the image lists, display name lists and nodes whose chains
  // have passed. Many references may lead to one list and many buckets into
  // one long chain; checking each once keeps the cost linear in the file's
  // length.
  std::vector<bool> image_lists_passed;
  std::vector<bool> display_name_lists_passed;
  std::vector<bool> chains_passed;
};

// Records the first failed check; always false, so that checks can end
// with it.
bool fail(CacheView& view, uint64_t offset, const std::string& check) {
  if (view.fault && view.fault->check.empty()) *view.fault = {check, offset};
  return false;
}

std::string number(uint64_t value) { return std::to_string(value); }

// Positions are 64-bit so that an offset plus a head plus a count times an
// entry size never wraps around: such a sum beyond size is simply out of bounds.
bool lies_in_file(const CacheView& view, uint64_t position, uint64_t width) {
  return position <= view.size && width <= view.size - position;
}

bool field_in_file(CacheView& view, uint64_t offset, uint64_t width, const char* field) {
  if (lies_in_file(view, offset, width)) return true;
  return fail(view, offset,
              std::string(field) + " lies beyond the end of the file of " + number(view.size) +
                  " bytes");
}

bool read_card16(CacheView& view, uint64_t offset, uint32_t& value, const char* field) {
  if (!field_in_file(view, offset, 2, field)) return false;
  const unsigned char* p = view.bytes + offset;
  value = (uint32_t{p[0]} << 8) | p[1];
  return true;
}

bool read_card32(CacheView& view, uint64_t offset, uint32_t& value, const char* field) {
  if (!field_in_file(view, offset, 4, field)) return false;
  const unsigned char* p = view.bytes + offset;
  value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return true;
}

// A block that must be followed by at least one more byte of the file.
bool ends_before_file_end(CacheView& view, uint64_t start, uint64_t end, const char* block) {
  if (end < view.size) return true;
  return fail(view, start, std::string(block) + " runs to the end of the file");
}

// Scans from offset to the first NUL, which must lie in the file after at
// most MAX_STRING_LENGTH bytes; with graphic_only each byte before it must be
// graphic ASCII.
bool scan_to_nul(CacheView& view, uint64_t offset, bool graphic_only, const char* what) {
  uint64_t accepted = 0;
  for (uint64_t position = offset;; ++position) {
    const unsigned char c = view.bytes[position];
    if (c == '\0') return true;
    if (graphic_only && name_byte_fault(c)) {
      char byte[8];
      g_snprintf(byte, sizeof byte, "0x%02x", c);
      return fail(view, position,
                  std::string(what) + " at " + number(offset) + " holds the byte " + byte +
                      ", which is not graphic ASCII");
    }
    ++accepted;
    if (accepted > MAX_STRING_LENGTH)
      return fail(view, offset, std::string(what) + " is 1024 bytes or longer");
    if (position + 1 >= view.size)
      return fail(view, offset, std::string(what) + " has no NUL before the end of the file");
  }
}

bool string_starts_in_file(CacheView& view, uint64_t offset, const char* what) {
  if (offset < view.size) return true;
  return fail(view, offset, std::string(what) + " starts beyond the end of the file");
}

// Icon names, directory paths and language tags.
bool verify_string(CacheView& view, uint64_t offset, const char* what) {
  if (!string_starts_in_file(view, offset, what)) return false;
  if (!(view.check_flags & VALIDATE_STRINGS)) return true;
  return scan_to_nul(view, offset, true, what);
}

// Display names may hold any UTF-8 text, spaces and non-ASCII included.
bool verify_display_name(CacheView& view, uint64_t offset) {
  const char* what = "the display name";
  if (!string_starts_in_file(view, offset, what)) return false;
  if (!(view.check_flags & VALIDATE_STRINGS)) return true;
  if (!scan_to_nul(view, offset, false, what)) return false;
  // The NUL lies inside the file, so the length -1 cannot run past it.
  if (g_utf8_validate(reinterpret_cast<const char*>(view.bytes + offset), -1, nullptr))
    return true;
  return fail(view, offset, "the display name is not valid UTF-8");
}

bool verify_pixel_data(CacheView& view, uint64_t offset) {
  uint32_t type, length;
  if (!read_card32(view, offset, type, "the pixel data type") ||
      !read_card32(view, offset + 4, length, "the pixel data length"))
    return false;
  if (type != 0) return fail(view, offset, "the pixel data type " + number(type) + " is not 0");
  // The stream may not reach the file's last byte.
  if (!ends_before_file_end(view, offset, offset + 8 + length, "the pixel data")) return false;
  if (!(view.check_flags & VALIDATE_PIXDATA)) return true;
  // Deserialising only points the record into the stream; nothing to free.
  GdkPixdata pixdata;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool readable = gdk_pixdata_deserialize(&pixdata, length, view.bytes + offset + 8, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return readable || fail(view, offset + 8, "the pixel data stream does not deserialise");
}

bool passed_before(const std::vector<bool>& passed, uint64_t offset) {
  return offset < passed.size() && passed[offset];
}

bool verify_display_names(CacheView& view, uint64_t offset) {
  if (passed_before(view.display_name_lists_passed, offset)) return true;
  uint32_t count;
  if (!read_card32(view, offset, count, "the display name count")) return false;
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t entry = offset + 4 + 8 * j;
    uint32_t lang_offset, name_offset;
    if (!read_card32(view, entry, lang_offset, "a display name's language offset") ||
        !read_card32(view, entry + 4, name_offset, "a display name's offset"))
      return false;
    if (!verify_string(view, lang_offset, "the language tag") ||
        !verify_display_name(view, name_offset))
      return false;
  }
  view.display_name_lists_passed[offset] = true;
  return true;
}

bool verify_meta_data(CacheView& view, uint64_t offset) {
  uint32_t rect_offset, attach_offset, names_offset;
  if (!read_card32(view, offset, rect_offset, "the rectangle offset") ||
      !read_card32(view, offset + 4, attach_offset, "the attach point list offset") ||
      !read_card32(view, offset + 8, names_offset, "the display name list offset"))
    return false;
  // Only the rectangle's first 4 bytes are bounded, and it must not end the file.
  if (rect_offset != 0 &&
      !ends_before_file_end(view, rect_offset, uint64_t{rect_offset} + 4, "the rectangle"))
    return false;
  if (attach_offset != 0) {
    uint32_t count;
    if (!read_card32(view, attach_offset, count, "the attach point count") ||
        !ends_before_file_end(view, attach_offset,
                              uint64_t{attach_offset} + 4 + 4 * uint64_t{count},
                              "the attach point list"))
      return false;
  }
  return names_offset == 0 || verify_display_names(view, names_offset);
}

bool verify_image_data(CacheView& view, uint64_t offset) {
  uint32_t pixel_offset, meta_offset;
  if (!read_card32(view, offset, pixel_offset, "the pixel data offset") ||
      !read_card32(view, offset + 4, meta_offset, "the meta data offset"))
    return false;
  if (pixel_offset != 0 && !verify_pixel_data(view, pixel_offset)) return false;
  return meta_offset == 0 || verify_meta_data(view, meta_offset);
}

bool verify_image_entry(CacheView& view, uint64_t offset) {
  uint32_t directory_index, image_flags, image_data_offset;
  if (!read_card16(view, offset, directory_index, "an image entry's directory index") ||
      !read_card16(view, offset + 2, image_flags, "an image entry's flags") ||
      !read_card32(view, offset + 4, image_data_offset, "an image entry's data offset"))
    return false;
  if (directory_index >= view.directory_count)
    return fail(view, offset,
                "the directory index " + number(directory_index) +
                    " is not below the directory count " + number(view.directory_count));
  if (image_flags > MAX_IMAGE_FLAGS)
    return fail(view, offset + 2, "the image flags " + number(image_flags) + " are above 15");
  return image_data_offset == 0 || verify_image_data(view, image_data_offset);
}

bool verify_image_list(CacheView& view, uint32_t offset) {
  if (passed_before(view.image_lists_passed, offset)) return true;
  uint32_t n_images;
  if (!read_card32(view, offset, n_images, "the image count")) return false;
  for (uint64_t k = 0; k < n_images; ++k) {
    if (!verify_image_entry(view, uint64_t{offset} + 4 + IMAGE_LIST_ENTRY_SIZE * k)) return false;
  }
  view.image_lists_passed[offset] = true;
  return true;
}

bool verify_node(CacheView& view, uint64_t offset, uint32_t& chain_offset) {
  uint32_t name_offset, image_list_offset;
  return read_card32(view, offset, chain_offset, "a name node's chain offset") &&
         read_card32(view, offset + 4, name_offset, "a name node's name offset") &&
         read_card32(view, offset + 8, image_list_offset, "a name node's image list offset") &&
         verify_string(view, name_offset, "the icon name") &&
         verify_image_list(view, image_list_offset);
}

// Marks the nodes of a chain that has passed, from node to its end or to the
// first node already marked.
void mark_chain_passed(CacheView& view, uint32_t node) {
  while (!view.chains_passed[node]) {
    view.chains_passed[node] = true;
    const unsigned char* p = view.bytes + node;  // it passed, so it lies in the file
    node = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if (node == NO_NODE) return;
  }
}

// Walks the chain in a loop, so any length takes constant stack space. A chain
// that comes back to a node never ends; Brent's algorithm notices this without
// remembering the nodes: a tortoise waits at a node, and every time the steps
// taken since it moved reach a power of two it jumps to the current node. Once
// inside a loop, the walk meets the tortoise when the power exceeds the loop.
// A chain that runs into a node of one that passed has passed from there on.
bool verify_chain(CacheView& view, uint32_t offset) {
  uint32_t tortoise = offset;
  uint64_t power = 1, steps = 0;
  for (uint32_t node = offset; !passed_before(view.chains_passed, node);) {
    uint32_t next;
    if (!verify_node(view, node, next)) return false;
    if (next == NO_NODE) break;
    if (next == tortoise)
      return fail(view, node, "the hash chain comes back to the name node at " + number(next));
    node = next;
    if (++steps == power) {
      tortoise = node;
      power *= 2;
      steps = 0;
    }
  }
  mark_chain_passed(view, offset);
  return true;
}

bool verify_header(CacheView& view, uint32_t& hash_offset, uint32_t& directory_list_offset) {
  uint32_t major, minor;
  if (!read_card16(view, 0, major, "the header's major version") ||
      !read_card16(view, 2, minor, "the header's minor version") ||
      !read_card32(view, 4, hash_offset, "the header's hash table offset") ||
      !read_card32(view, 8, directory_list_offset, "the header's directory list offset"))
    return false;
  if (major == CACHE_MAJOR_VERSION && minor == CACHE_MINOR_VERSION) return true;
  return fail(view, 0, "the version " + number(major) + "." + number(minor) + " is not 1.0");
}

// Read before the hash table, since its count bounds every directory index.
bool verify_directory_list(CacheView& view, uint64_t offset) {
  if (!read_card32(view, offset, view.directory_count, "the directory count")) return false;
  for (uint64_t i = 0; i < view.directory_count; ++i) {
    uint32_t name_offset;
    if (!read_card32(view, offset + 4 + 4 * i, name_offset, "a directory path offset") ||
        !verify_string(view, name_offset, "the directory path"))
      return false;
  }
  return true;
}

bool verify_hash_table(CacheView& view, uint64_t offset) {
  uint32_t n_buckets;
  if (!read_card32(view, offset, n_buckets, "the bucket count")) return false;
  for (uint64_t i = 0; i < n_buckets; ++i) {
    uint32_t bucket_offset;
    if (!read_card32(view, offset + 4 + 4 * i, bucket_offset, "a bucket offset")) return false;
    if (bucket_offset != NO_NODE && !verify_chain(view, bucket_offset)) return false;
  }
  return true;
}

bool verify_file(CacheView& view) {
  if (view.bytes == nullptr || view.size == 0) return fail(view, 0, "the file is empty");
  uint32_t hash_offset, directory_list_offset;
  return verify_header(view, hash_offset, directory_list_offset) &&
         verify_directory_list(view, directory_list_offset) &&
         verify_hash_table(view, hash_offset);
}

}  // namespace

bool verify_cache_bytes(const unsigned char* bytes, size_t size, CacheFault* fault) {
  CacheView view{bytes,
                 size,
                 0,
                 VALIDATE_ALL,
                 fault,
                 std::vector<bool>(size),
                 std::vector<bool>(size),
                 std::vector<bool>(size)};
  return verify_file(view);
}

bool verify_cache_file(const std::string& path, CacheFault* fault) {
  GMappedFile* mapped = g_mapped_file_new(path.c_str(), FALSE, nullptr);
  if (mapped == nullptr) {
    if (fault) *fault = {"the file cannot be mapped", 0};
    return false;
  }
  // An empty file may map to no contents at all; the check rejects both.
  const bool valid = verify_cache_bytes(
      reinterpret_cast<const unsigned char*>(g_mapped_file_get_contents(mapped)),
      g_mapped_file_get_length(mapped), fault);
  g_mapped_file_unref(mapped);
  return valid;
}
