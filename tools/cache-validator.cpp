// SPDX-License-Identifier: MIT
#include "cache-validator.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "cache-format.h"
#include "image-libraries.h"
#include "messages.h"
#include "theme-dir.h"
#include "unique-fd.h"

namespace {

constexpr uint32_t VALIDATE_OFFSETS = 1;
constexpr uint32_t VALIDATE_STRINGS = 2;
constexpr uint32_t VALIDATE_PIXDATA = 4;
constexpr uint32_t VALIDATE_ALL = VALIDATE_OFFSETS | VALIDATE_STRINGS | VALIDATE_PIXDATA;

// The entries of 8 bytes that have passed, for lists that may start
// anywhere, inside each other too. An entry is checked once however many
// lists hold it. Each of the 8 ways entries can lie has a bit for each
// entry, and a bit for each 64 of those that are all set, so that a list
// costs its new entries and a 4096th of the passed ones it crosses: linear
// in the file's length, in an eighth of its size, whatever the lists share.
class PassedEntries {
 public:
  PassedEntries() = default;
  explicit PassedEntries(uint64_t file_size)
      : slots_(file_size / 8 + 1), words_((8 * slots_ + 63) / 64), full_((words_.size() + 63) / 64) {}

  // Calls check on each entry of [start, end), in order, that has not
  // passed; false at the first it fails. Once all pass, they have passed.
  template <class Check>
  bool check_each(uint64_t start, uint64_t end, Check check) {
    const uint64_t way = start % 8, base = way * slots_;
    const uint64_t first = start / 8, last = first + (end - start) / 8;
    // Entries beyond the file's end fail their check; they have no bits.
    const uint64_t kept = std::min(last, slots_);
    for (uint64_t slot = first;; slot++) {
      if (slot < kept) slot = next_unpassed(base + slot, base + kept) - base;
      if (slot >= last) break;
      if (!check(8 * slot + way)) return false;
    }
    if (first < kept) set_passed(base + first, base + kept);
    return true;
  }

 private:
  static constexpr uint64_t ALL = ~uint64_t{0};

  // The first bit of [bit, end) that is not set; end when all are.
  uint64_t next_unpassed(uint64_t bit, uint64_t end) const {
    while (bit < end) {
      uint64_t word = bit / 64;
      const uint64_t unset = ~words_[word] & (ALL << (bit % 64));
      if (unset) return std::min(end, word * 64 + uint64_t(__builtin_ctzll(unset)));
      for (word++; word % 64 == 0 && word / 64 < full_.size() && full_[word / 64] == ALL;)
        word += 64;
      bit = word * 64;
    }
    return end;
  }

  void set_passed(uint64_t begin, uint64_t end) {
    for (uint64_t bit = begin; bit < end;) {
      const uint64_t word = bit / 64;
      if (bit % 4096 == 0 && end - bit >= 4096 && full_[word / 64] == ALL) {
        bit += 4096;
        continue;
      }
      const uint64_t count = std::min<uint64_t>(64 - bit % 64, end - bit);
      words_[word] |= (count == 64 ? ALL : ((uint64_t{1} << count) - 1)) << (bit % 64);
      if (words_[word] == ALL) full_[word / 64] |= uint64_t{1} << (word % 64);
      bit += count;
    }
  }

  uint64_t slots_ = 0;  // bits of each way an entry can lie
  std::vector<uint64_t> words_;
  std::vector<uint64_t> full_;  // a bit for each word of words_ that is all set
};

// The file under check. Bounds checks are made whatever check_flags says;
// the flags only turn the content checks on.
struct CacheView {
  const unsigned char* bytes;
  size_t size;
  uint32_t directory_count;  // every directory_index must stay below it
  uint32_t check_flags;
  CacheFault* fault;  // where the first failure is told, if anywhere
  // What has passed. Many references may lead to one list, lists may hold
  // each other's entries, and many buckets may lead into one long chain;
  // checking each once keeps the cost linear in the file's length.
  PassedEntries image_entries_passed;
  PassedEntries display_names_passed;
  std::vector<bool> chains_passed;  // by node offset; made once the header passed
};

// Records the first failed check; always false, so that checks can end
// with it.
bool fail(CacheView& view, uint64_t offset, const std::string& check) {
  if (view.fault && view.fault->check.empty()) {
    view.fault->check = check;
    view.fault->offset = offset;
  }
  return false;
}

std::string number(uint64_t value) { return std::to_string(value); }

// Positions are 64-bit so that an offset plus a head plus a count times an
// entry size never wraps around: such a sum beyond size is simply out of bounds.
bool lies_in_file(const CacheView& view, uint64_t position, uint64_t width) {
  return position <= view.size && width <= view.size - position;
}

// A field whose value leads to other fields: an offset, a count of the
// entries after it, or a length. Where what it leads to does not lie in the
// file, the fault is this field's: its position and the value it holds.
struct Reference {
  uint64_t position;
  uint32_t value;
  const char* field;
  bool counts_entries;
};

Reference offset_field(uint64_t position, uint32_t value, const char* field) {
  return {position, value, field, false};
}

Reference count_field(uint64_t position, uint32_t value, const char* field) {
  return {position, value, field, true};
}

bool leads_outside(CacheView& view, const Reference& from) {
  return fail(view, from.position,
              std::string(from.field) + " " + number(from.value) +
                  (from.counts_entries ? " counts entries past the end of the file of "
                                       : " leads outside the file of ") +
                  number(view.size) + " bytes");
}

uint32_t card16_at(const CacheView& view, uint64_t position) {
  return (uint32_t{view.bytes[position]} << 8) | view.bytes[position + 1];
}

uint32_t card32_at(const CacheView& view, uint64_t position) {
  return load_card32(view.bytes + position);
}

// A header field, which stands at a fixed position: in a file too short for
// it, the fault is its own.
bool read_header_field(CacheView& view, uint64_t position, uint64_t width, uint32_t& value,
                       const char* field) {
  // false comes here rather than from fail, so that the compiler sees that
  // value is set whenever the read succeeds; the same below.
  if (!lies_in_file(view, position, width)) {
    fail(view, position,
         std::string(field) + " lies beyond the end of the file of " + number(view.size) + " bytes");
    return false;
  }
  value = width == 2 ? card16_at(view, position) : card32_at(view, position);
  return true;
}

// A field that from led to.
bool read_card16(CacheView& view, uint64_t position, uint32_t& value, const Reference& from) {
  if (!lies_in_file(view, position, 2)) {
    leads_outside(view, from);
    return false;
  }
  value = card16_at(view, position);
  return true;
}

bool read_card32(CacheView& view, uint64_t position, uint32_t& value, const Reference& from) {
  if (!lies_in_file(view, position, 4)) {
    leads_outside(view, from);
    return false;
  }
  value = card32_at(view, position);
  return true;
}

// A block that must be followed by at least one more byte of the file;
// where it is not, the fault is that of the field that sets its end.
bool ends_before_file_end(CacheView& view, uint64_t end, const Reference& from, const char* block) {
  if (end < view.size) return true;
  return fail(view, from.position,
              std::string(from.field) + " " + number(from.value) + " makes the " + block +
                  " run to or past the end of the file of " + number(view.size) + " bytes");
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

// Icon names, directory paths and language tags, at the offset that string
// holds.
bool verify_string(CacheView& view, const Reference& string, const char* what) {
  if (string.value >= view.size) return leads_outside(view, string);
  if (!(view.check_flags & VALIDATE_STRINGS)) return true;
  return scan_to_nul(view, string.value, true, what);
}

// Display names may hold any UTF-8 text, spaces and non-ASCII included.
bool verify_display_name(CacheView& view, const Reference& string) {
  const uint64_t offset = string.value;
  if (offset >= view.size) return leads_outside(view, string);
  if (!(view.check_flags & VALIDATE_STRINGS)) return true;
  if (!scan_to_nul(view, offset, false, "the display name")) return false;
  // The NUL lies inside the file, so the length -1 cannot run past it.
  if (g_utf8_validate(reinterpret_cast<const char*>(view.bytes + offset), -1, nullptr))
    return true;
  return fail(view, offset, "the display name is not valid UTF-8");
}

bool verify_pixel_data(CacheView& view, const Reference& block) {
  const uint64_t offset = block.value;
  uint32_t type, length;
  if (!read_card32(view, offset, type, block) || !read_card32(view, offset + 4, length, block))
    return false;
  if (type != 0) return fail(view, offset, "the pixel data type " + number(type) + " is not 0");
  // The stream may not reach the file's last byte.
  if (!ends_before_file_end(view, offset + 8 + length,
                            offset_field(offset + 4, length, "the pixel data length"),
                            "pixel data"))
    return false;
  if (!(view.check_flags & VALIDATE_PIXDATA)) return true;
  ImageLibrariesFailure failure;
  const ImageLibraries* image = image_libraries(&failure);
  if (!image)
    return fail(view, offset + 8,
                "the pixel data stream cannot be read without the image library: " +
                    failure.reason);
  // Deserialising only points the record into the stream; nothing to free.
  GdkPixdata pixdata;
  const bool readable = image->pixdata_deserialize(&pixdata, length, view.bytes + offset + 8, nullptr);
  return readable || fail(view, offset + 8, "the pixel data stream does not deserialise");
}

bool passed_before(const std::vector<bool>& passed, uint64_t offset) {
  return offset < passed.size() && passed[offset];
}

// The display name at entry, one of those that entries counts.
bool verify_display_name_entry(CacheView& view, uint64_t entry, const Reference& entries) {
  uint32_t lang_offset, name_offset;
  return read_card32(view, entry, lang_offset, entries) &&
         read_card32(view, entry + 4, name_offset, entries) &&
         verify_string(view, offset_field(entry, lang_offset, "a display name's language offset"),
                       "the language tag") &&
         verify_display_name(view, offset_field(entry + 4, name_offset, "a display name's offset"));
}

bool verify_display_names(CacheView& view, const Reference& list) {
  const uint64_t offset = list.value;
  uint32_t count;
  if (!read_card32(view, offset, count, list)) return false;
  const Reference entries = count_field(offset, count, "the display name count");
  return view.display_names_passed.check_each(
      offset + 4, offset + 4 + 8 * uint64_t{count},
      [&](uint64_t entry) { return verify_display_name_entry(view, entry, entries); });
}

bool verify_meta_data(CacheView& view, const Reference& block) {
  const uint64_t offset = block.value;
  uint32_t rect_offset, attach_offset, names_offset;
  if (!read_card32(view, offset, rect_offset, block) ||
      !read_card32(view, offset + 4, attach_offset, block) ||
      !read_card32(view, offset + 8, names_offset, block))
    return false;
  // Only the rectangle's first 4 bytes are bounded, and it must not end the file.
  if (rect_offset != 0 &&
      !ends_before_file_end(view, uint64_t{rect_offset} + 4,
                            offset_field(offset, rect_offset, "the rectangle offset"), "rectangle"))
    return false;
  if (attach_offset != 0) {
    uint32_t count;
    if (!read_card32(view, attach_offset, count,
                     offset_field(offset + 4, attach_offset, "the attach point list offset")) ||
        !ends_before_file_end(view, uint64_t{attach_offset} + 4 + 4 * uint64_t{count},
                              count_field(attach_offset, count, "the attach point count"),
                              "attach point list"))
      return false;
  }
  return names_offset == 0 ||
         verify_display_names(
             view, offset_field(offset + 8, names_offset, "the display name list offset"));
}

bool verify_image_data(CacheView& view, const Reference& block) {
  const uint64_t offset = block.value;
  uint32_t pixel_offset, meta_offset;
  if (!read_card32(view, offset, pixel_offset, block) ||
      !read_card32(view, offset + 4, meta_offset, block))
    return false;
  if (pixel_offset != 0 &&
      !verify_pixel_data(view, offset_field(offset, pixel_offset, "the pixel data offset")))
    return false;
  return meta_offset == 0 ||
         verify_meta_data(view, offset_field(offset + 4, meta_offset, "the meta data offset"));
}

// The entry at offset, one of those that entries counts.
bool verify_image_entry(CacheView& view, uint64_t offset, const Reference& entries) {
  uint32_t directory_index, image_flags, image_data_offset;
  if (!read_card16(view, offset, directory_index, entries) ||
      !read_card16(view, offset + 2, image_flags, entries) ||
      !read_card32(view, offset + 4, image_data_offset, entries))
    return false;
  if (directory_index >= view.directory_count)
    return fail(view, offset,
                "the directory index " + number(directory_index) +
                    " is not below the directory count " + number(view.directory_count));
  if (image_flags > MAX_IMAGE_FLAGS)
    return fail(view, offset + 2, "the image flags " + number(image_flags) + " are above 15");
  return image_data_offset == 0 ||
         verify_image_data(view,
                           offset_field(offset + 4, image_data_offset, "an image entry's data offset"));
}

bool verify_image_list(CacheView& view, const Reference& list) {
  const uint64_t offset = list.value;
  uint32_t n_images;
  if (!read_card32(view, offset, n_images, list)) return false;
  const Reference entries = count_field(offset, n_images, "the image count");
  return view.image_entries_passed.check_each(
      offset + 4, offset + 4 + IMAGE_LIST_ENTRY_SIZE * uint64_t{n_images},
      [&](uint64_t entry) { return verify_image_entry(view, entry, entries); });
}

bool verify_node(CacheView& view, const Reference& node, uint32_t& chain_offset) {
  const uint64_t offset = node.value;
  uint32_t name_offset, image_list_offset;
  return read_card32(view, offset, chain_offset, node) &&
         read_card32(view, offset + 4, name_offset, node) &&
         read_card32(view, offset + 8, image_list_offset, node) &&
         verify_string(view, offset_field(offset + 4, name_offset, "a name node's name offset"),
                       "the icon name") &&
         verify_image_list(
             view, offset_field(offset + 8, image_list_offset, "a name node's image list offset"));
}

// Marks the nodes of a chain that has passed, from node to its end or to the
// first node already marked.
void mark_chain_passed(CacheView& view, uint32_t node) {
  while (!view.chains_passed[node]) {
    view.chains_passed[node] = true;
    node = card32_at(view, node);  // it passed, so it lies in the file
    if (node == NO_NODE) return;
  }
}

// Walks the chain that head leads to in a loop, so any length takes constant
// stack space. A chain that comes back to a node never ends; Brent's algorithm
// notices this without remembering the nodes: a tortoise waits at a node, and
// every time the steps taken since it moved reach a power of two it jumps to
// the current node. Once inside a loop, the walk meets the tortoise when the
// power exceeds the loop. A chain that runs into a node of one that passed has
// passed from there on.
bool verify_chain(CacheView& view, const Reference& head) {
  uint32_t tortoise = head.value;
  uint64_t power = 1, steps = 0;
  for (Reference node = head; !passed_before(view.chains_passed, node.value);) {
    uint32_t next;
    if (!verify_node(view, node, next)) return false;
    if (next == NO_NODE) break;
    if (next == tortoise)
      return fail(view, node.value,
                  "the hash chain comes back to the name node at " + number(next));
    node = offset_field(node.value, next, "a name node's chain offset");
    if (++steps == power) {
      tortoise = next;
      power *= 2;
      steps = 0;
    }
  }
  mark_chain_passed(view, head.value);
  return true;
}

bool verify_header(CacheView& view, uint32_t& hash_offset, uint32_t& directory_list_offset) {
  uint32_t major, minor;
  if (!read_header_field(view, 0, 2, major, "the header's major version") ||
      !read_header_field(view, 2, 2, minor, "the header's minor version") ||
      !read_header_field(view, 4, 4, hash_offset, "the header's hash table offset") ||
      !read_header_field(view, 8, 4, directory_list_offset, "the header's directory list offset"))
    return false;
  if (major == CACHE_MAJOR_VERSION && minor == CACHE_MINOR_VERSION) return true;
  return fail(view, 0, "the version " + number(major) + "." + number(minor) + " is not 1.0");
}

// Read before the hash table, since its count bounds every directory index.
bool verify_directory_list(CacheView& view, const Reference& list) {
  const uint64_t offset = list.value;
  if (!read_card32(view, offset, view.directory_count, list)) return false;
  const Reference entries = count_field(offset, view.directory_count, "the directory count");
  for (uint64_t i = 0; i < view.directory_count; ++i) {
    const uint64_t entry = offset + 4 + 4 * i;
    uint32_t name_offset;
    if (!read_card32(view, entry, name_offset, entries) ||
        !verify_string(view, offset_field(entry, name_offset, "a directory path offset"),
                       "the directory path"))
      return false;
  }
  return true;
}

bool verify_hash_table(CacheView& view, const Reference& table) {
  const uint64_t offset = table.value;
  uint32_t n_buckets;
  if (!read_card32(view, offset, n_buckets, table)) return false;
  const Reference entries = count_field(offset, n_buckets, "the bucket count");
  for (uint64_t i = 0; i < n_buckets; ++i) {
    const uint64_t entry = offset + 4 + 4 * i;
    uint32_t bucket_offset;
    if (!read_card32(view, entry, bucket_offset, entries)) return false;
    if (bucket_offset != NO_NODE &&
        !verify_chain(view, offset_field(entry, bucket_offset, "a bucket offset")))
      return false;
  }
  return true;
}

// What holds whatever the file's contents: it is not empty, and not larger
// than any cache can be, since the writer keeps every offset below 2^31.
bool verify_size(CacheView& view, uint64_t size) {
  if (size == 0) return fail(view, 0, "the file is empty");
  if (size < uint64_t(CACHE_SIZE_LIMIT)) return true;
  return fail(view, 0,
              "the file of " + number(size) + " bytes is larger than any cache can be (less than " +
                  number(CACHE_SIZE_LIMIT) + " bytes)");
}

bool verify_file(CacheView& view) {
  if (view.bytes == nullptr) return fail(view, 0, "the file is empty");
  uint32_t hash_offset, directory_list_offset;
  if (!verify_size(view, view.size) || !verify_header(view, hash_offset, directory_list_offset))
    return false;
  view.chains_passed.assign(view.size, false);
  view.image_entries_passed = PassedEntries(view.size);
  view.display_names_passed = PassedEntries(view.size);
  return verify_directory_list(
             view, offset_field(8, directory_list_offset, "the header's directory list offset")) &&
         verify_hash_table(view, offset_field(4, hash_offset, "the header's hash table offset"));
}

}  // namespace

bool verify_cache_bytes(const unsigned char* bytes, size_t size, CacheFault* fault) {
  CacheView view{bytes, size, 0, VALIDATE_ALL, fault, {}, {}, {}};
  return verify_file(view);
}

bool verify_cache_file(const std::string& path, CacheFault* fault) {
  // Examined before it is opened, so that a FIFO or a device there is not.
  const UniqueFd examined(open(path.c_str(), O_PATH | O_CLOEXEC));
  int error = errno;
  const UniqueFd fd = examined ? reopen_regular_file(examined.get(), error) : UniqueFd();
  if (fd) return verify_cache_descriptor(fd.get(), fault);
  if (fault)
    fault->unreadable = error == EINVAL ? format_message(_("%s is not a regular file"), path.c_str())
                                        : format_message(_("Failed to open file “%s”: open() failed: %s"),
                                                         path.c_str(), g_strerror(error));
  return false;
}

bool verify_cache_descriptor(int fd, CacheFault* fault) {
  // The size and the header first, read on their own: a file that is no
  // cache of this kind is refused before it is mapped.
  struct stat status;
  unsigned char header[HEADER_SIZE];
  const ssize_t got = fstat(fd, &status) == 0 ? pread(fd, header, sizeof header, 0) : -1;
  if (got < 0) {
    if (fault) fault->unreadable = g_strerror(errno);
    return false;
  }
  CacheView start{header, size_t(got), 0, VALIDATE_ALL, fault, {}, {}, {}};
  uint32_t hash_offset, directory_list_offset;
  if (!verify_size(start, uint64_t(status.st_size)) ||
      !verify_header(start, hash_offset, directory_list_offset))
    return false;
  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new_from_fd(fd, FALSE, &error);
  if (mapped == nullptr) {
    // GLib's text gives the system's reason.
    if (fault) fault->unreadable = error->message;
    g_error_free(error);
    return false;
  }
  // An empty file may map to no contents at all; the check rejects both.
  const bool valid = verify_cache_bytes(
      reinterpret_cast<const unsigned char*>(g_mapped_file_get_contents(mapped)),
      g_mapped_file_get_length(mapped), fault);
  g_mapped_file_unref(mapped);
  return valid;
}
