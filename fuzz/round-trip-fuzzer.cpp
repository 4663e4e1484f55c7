// SPDX-License-Identifier: MIT
// A small theme model made from the fuzz input, written by the writer: the
// file must pass the validator and read back to the same names, directories,
// flags, pixel data and metadata.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "cache-format.h"
#include "cache-validator.h"
#include "cache-writer.h"
#include "image-data.h"
#include "name-buckets.h"

namespace {

// Hands out the fuzz input a byte at a time, zeros once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  // Size drops before the pointer moves on. The zeros after the end keep every draw defined, so
  // the loops in make_model finish on input of any length.
  uint8_t next() { return size ? (--size, *data++) : 0; }
  // The limit must not be zero. One byte is drawn, so no result exceeds 255 however large the
  // limit.
  size_t below(size_t limit) { return next() % limit; }
};

// Aborting is what makes libFuzzer report the input as a crash and keep it.
[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "round trip: %s\n", what);
  abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// Graphic ASCII, mostly from a few letters so that names, directories and
// languages often share strings.
std::string graphic_string(Input& in, size_t max_length) {
  std::string text(in.below(max_length + 1), '\0');
  for (char& c : text) {
    uint8_t byte = in.next();
    // Bytes below 160 pick one of three letters; the rest map to 0x21 to 0x7e. For example, 200 %
    // 94 is 12, which gives 0x2d, a "-".
    c = byte < 160 ? "ab/"[byte % 3] : static_cast<char>(0x21 + byte % 94);
  }
  return text;
}

// Display names may hold spaces.
std::string display_text(Input& in) {
  std::string text(in.below(6), '\0');
  for (char& c : text) c = static_cast<char>(0x20 + in.below(95));
  return text;
}

// The entries of a name and the records of each, as the table takes them.
struct NameEntries {
  // The two vectors run in parallel: records[k] belongs to entries[k], so both must grow together.
  std::vector<ImageEntry> entries;
  std::vector<EntryRecords> records;
};

struct Model {
  std::vector<std::string> directories;
  std::map<std::string, NameEntries> icons;
  // Entries hold pointers into both deques. Growing a deque at its end leaves its elements in
  // place, and moving the model keeps them too, but a copied model would still point into the one
  // it was copied from.
  std::deque<PixelRecord> pixel_records;
  std::deque<IconMetadata> metadata;
};

void add_pixel_record(Input& in, Model& model) {
  PixelRecord& record = model.pixel_records.emplace_back();
  const bool alpha = in.next() & 1;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 1 + in.below(5), 1 + in.below(5));
  // The pixel value is RGBA from the top byte down, so only red and blue vary; green and alpha
  // stay zero.
  gdk_pixbuf_fill(pixbuf, (uint32_t{in.next()} << 24) | (uint32_t{in.next()} << 8));
  fill_pixel_record(record, pixbuf);  // may refuse a size the cache cannot align
  // check_pixel_data serialises the record long after this, so the record must not depend on this
  // reference to the pixbuf.
  g_object_unref(pixbuf);
}

void add_metadata(Input& in, Model& model) {
  IconMetadata& metadata = model.metadata.emplace_back();
  metadata.has_text_rect = in.next() & 1;
  // Multiplying by 257 repeats the byte in both halves of 16 bits: 200 becomes 51400, or 0xc8c8.
  // This covers the range up to 65535, beyond what a signed 16-bit value holds.
  for (int32_t& value : metadata.text_rect) value = in.next() * 257;
  // x runs from -128 to 127, so negative coordinates are tried as well; y runs from 0 to 255.
  for (size_t n = in.below(3); n > 0; n--)
    metadata.attach_points.push_back({in.next() - 128, in.next()});
  for (size_t n = in.below(3); n > 0; n--)
    metadata.display_names.push_back({graphic_string(in, 3), display_text(in)});
}

Model make_model(Input& in) {
  Model model;
  // At least one directory is made, since below() needs a limit above zero when an entry picks its
  // directory.
  for (size_t n = 1 + in.below(6); n > 0; n--) model.directories.push_back(graphic_string(in, 8));
  for (size_t n = in.below(3); n > 0; n--) add_pixel_record(in, model);
  for (size_t n = in.below(3); n > 0; n--) add_metadata(in, model);
  for (size_t n = in.below(24); n > 0; n--) {
    // A name drawn again adds to the entries it already has, so the map's size is the number of
    // distinct names.
    NameEntries& name_entries = model.icons[graphic_string(in, 6)];
    // One entry per directory and name, as the scan makes them.
    std::vector<bool> used(model.directories.size());
    for (size_t k = 1 + in.below(4); k > 0; k--) {
      size_t directory = in.below(model.directories.size());
      // A repeated draw is dropped, not replaced. The first draw is always kept, so no name ends
      // up without an entry.
      if (used[directory]) continue;
      used[directory] = true;
      ImageEntry entry{};
      entry.directory_index = static_cast<uint32_t>(directory);
      entry.suffix_flags = 1 + in.below(MAX_IMAGE_FLAGS);
      // Flags without any of the three suffixes would describe no image file, so PNG is added to
      // them.
      if ((entry.suffix_flags & (SUFFIX_XPM | SUFFIX_SVG | SUFFIX_PNG)) == 0)
        entry.suffix_flags |= SUFFIX_PNG;
      EntryRecords records;
      // Zero stands for no record and n for record n - 1, so several entries can share one record.
      // The extra one also keeps the limit above zero when there are no records.
      size_t pixels = in.below(model.pixel_records.size() + 1);
      if (pixels > 0) records.pixel_record = &model.pixel_records[pixels - 1];
      size_t metadata = in.below(model.metadata.size() + 1);
      if (metadata > 0) records.icon_metadata = &model.metadata[metadata - 1];
      name_entries.entries.push_back(entry);
      name_entries.records.push_back(records);
    }
  }
  return model;
}

std::vector<uint8_t> write_cache(const Model& model) {
  int fd = memfd_create("cache", 0);
  require(fd >= 0, "memfd_create");
  FILE* file = fdopen(fd, "w+b");
  require(file != nullptr, "fdopen");
  IconTable icons;
  for (const auto& [name, name_entries] : model.icons)
    icons.add(name, name_entries.entries, name_entries.records);
  NameBuckets buckets = build_name_buckets(icons);
  require(write_file(file, icons, buckets, model.directories).result == WriteResult::success,
          "write_file");
  // The size and the bytes are taken through the descriptor, which does not see what stdio still
  // holds in its buffer.
  require(fflush(file) == 0, "fflush");
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  require(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread");
  // This closes fd as well, which the stream has owned since fdopen.
  fclose(file);
  return bytes;
}

// The file is read back with the byte reader, which stops the run at a
// field beyond the file.
void check_pixel_data(std::string_view file, uint32_t offset, const PixelRecord* record) {
  // A record that got no pixdata counts as no record: the file must then hold a zero offset.
  if (!record || !record->has_pixdata) return require(offset == 0, "pixel data without a record");
  require(offset != 0, "pixel data missing");
  guint length = 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  guint8* stream = gdk_pixdata_serialize(&record->pixdata, &length);
  G_GNUC_END_IGNORE_DEPRECATIONS
  require(card32_at(file, offset + 4) == length, "pixel data length");
  // The sum is made in 64 bits so that a large offset cannot wrap. It has to come before the
  // comparison below, which reads through a plain pointer without the byte reader's bounds check.
  require(uint64_t{offset} + 8 + length <= file.size(), "pixel data beyond the file");
  const auto* stored = reinterpret_cast<const guint8*>(file.data()) + offset + 8;
  require(std::equal(stream, stream + length, stored), "pixel bytes");
  g_free(stream);
}

void check_metadata(std::string_view file, uint32_t offset, const IconMetadata* metadata) {
  // A record with nothing in it is expected to be written like a missing one, as offset zero.
  const bool empty = !metadata || (!metadata->has_text_rect && metadata->attach_points.empty() &&
                                   metadata->display_names.empty());
  if (empty) return require(offset == 0, "metadata without a record");
  require(offset != 0, "metadata missing");
  uint32_t rect = card32_at(file, offset), attach = card32_at(file, offset + 4),
           names = card32_at(file, offset + 8);
  require((rect != 0) == metadata->has_text_rect, "text rectangle");
  // The stored fields are 16 bits wide, so the model's value is cut to 16 bits before comparing. A
  // zero offset skips the loop.
  for (int i = 0; rect && i < 4; i++)
    require(card16_at(file, rect + 2 * i) == uint16_t(metadata->text_rect[i]),
            "text rectangle value");
  const auto& points = metadata->attach_points;
  require((attach != 0) == !points.empty(), "attach points");
  if (attach) {
    require(card32_at(file, attach) == points.size(), "attach point count");
    // Points follow the 4-byte count, 4 bytes each: point 1 has its x at attach + 8 and its y at
    // attach + 10.
    for (size_t i = 0; i < points.size(); i++)
      require(card16_at(file, attach + 4 + 4 * i) == uint16_t(points[i].x) &&
                  card16_at(file, attach + 6 + 4 * i) == uint16_t(points[i].y),
              "attach point");
  }
  const auto& display_names = metadata->display_names;
  require((names != 0) == !display_names.empty(), "display names");
  if (names) {
    require(card32_at(file, names) == display_names.size(), "display name count");
    // Each display name is a pair of string offsets, language first, in the model's order: pair 1
    // is at names + 12 and names + 16.
    for (size_t j = 0; j < display_names.size(); j++)
      require(string_at(file, card32_at(file, names + 4 + 8 * j)) == display_names[j].language &&
                  string_at(file, card32_at(file, names + 8 + 8 * j)) == display_names[j].name,
              "display name");
  }
}

void check_entries(std::string_view file, uint32_t list, const NameEntries& name_entries) {
  require(card32_at(file, list) == name_entries.entries.size(), "image count");
  for (size_t k = 0; k < name_entries.entries.size(); k++) {
    const ImageEntry& entry = name_entries.entries[k];
    const EntryRecords& records = name_entries.records[k];
    // Image records take 8 bytes each after the count, so the one for k = 2 starts at list + 20.
    const uint32_t at = list + 4 + 8 * static_cast<uint32_t>(k);
    require(card16_at(file, at) == entry.directory_index, "directory index");
    require(card16_at(file, at + 2) == entry.suffix_flags, "flags");
    const uint32_t image_data = card32_at(file, at + 4);
    // What counts here is whether a record is attached, not what it holds: an entry with only an
    // empty record still needs an image data block, whose offsets are then zero.
    if (!records.pixel_record && !records.icon_metadata) {
      require(image_data == 0, "image data without records");
      continue;
    }
    require(image_data != 0, "image data missing");
    check_pixel_data(file, card32_at(file, image_data), records.pixel_record);
    check_metadata(file, card32_at(file, image_data + 4), records.icon_metadata);
  }
}

void check_file(const std::vector<uint8_t>& bytes, const Model& model) {
  const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const uint32_t directories = card32_at(file, 8);
  require(card32_at(file, directories) == model.directories.size(), "directory count");
  for (size_t i = 0; i < model.directories.size(); i++)
    require(string_at(file, card32_at(file, directories + 4 + 4 * i)) == model.directories[i],
            "directory path");

  const uint32_t bucket_count = card32_at(file, HASH_OFFSET);
  size_t names = 0;
  for (uint32_t bucket = 0; bucket < bucket_count; bucket++) {
    // A node starts with the offset of the next one, followed by those of its name and its image
    // list; NO_NODE ends the chain.
    for (uint32_t node = card32_at(file, HASH_OFFSET + 4 + 4 * bucket); node != NO_NODE;
         node = card32_at(file, node)) {
      const std::string name = string_at(file, card32_at(file, node + 4));
      require(name_bucket_hash(name) % bucket_count == bucket, "name in another bucket");
      auto found = model.icons.find(name);
      require(found != model.icons.end(), "name not in the theme");
      check_entries(file, card32_at(file, node + 8), found->second);
      names++;
    }
  }
  // A name left out of the chains fails none of the checks above and shows only in this count.
  require(names == model.icons.size(), "name count");
}

}  // namespace

// The validator runs before the file is read back. Empty input is a case too: one directory with
// an empty path and no icons, which must still be written and accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Model model = make_model(in);
  const std::vector<uint8_t> bytes = write_cache(model);
  require(verify_cache_bytes(bytes.data(), bytes.size()), "the validator rejects the file");
  check_file(bytes, model);
  return 0;
}
