// SPDX-License-Identifier: MIT
// Tests of the cache validator on byte buffers crafted field by field.
#include "cache-validator.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixdata.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "cache-format.h"
#include "example-caches.h"
#include "temp-theme.h"

namespace {

// Appends whatever an image entry refers to and returns the entry's
// image_data_offset.
using ImageData = std::function<uint32_t(Bytes&)>;

// A cache with one name in one bucket. Fixed positions: the name node at 20
// (chain_offset, name_offset 24, image_list_offset 28), the name at 32. Then
// the image list with one entry, the directory list and its strings, and last
// the image data, so that blocks written there can end the file.
struct OneIcon {
  std::string icon_name = "mail";
  std::vector<std::string> directories = {"48x48/apps"};
  uint32_t directory_index = 0;
  uint32_t image_flags = SUFFIX_PNG;
  ImageData image_data;
};

constexpr uint32_t NODE = 20;
constexpr uint32_t NODE_NAME_OFFSET = NODE + 4;
constexpr uint32_t NODE_IMAGE_LIST_OFFSET = NODE + 8;

Bytes one_icon(const OneIcon& icon) {
  Bytes b;
  b.card16(1).card16(0).card32(HASH_OFFSET).card32(0);
  b.card32(1).card32(NODE);
  b.card32(NO_NODE).card32(32).card32(0).string(icon.icon_name);
  b.set32(NODE_IMAGE_LIST_OFFSET, b.here());
  b.card32(1).card16(icon.directory_index).card16(icon.image_flags);
  const uint32_t image_data_field = b.here();
  b.card32(0);
  const uint32_t list = b.here();
  b.set32(8, list);
  b.card32(static_cast<uint32_t>(icon.directories.size()));
  b.card32s(0, icon.directories.size());
  for (size_t i = 0; i < icon.directories.size(); ++i) {
    b.set32(list + 4 + 4 * static_cast<uint32_t>(i), b.here());
    b.string(icon.directories[i]);
  }
  if (icon.image_data) b.set32(image_data_field, icon.image_data(b));
  return b;
}

Bytes one_icon() { return one_icon(OneIcon{}); }

// A real serialized pixdata stream of a 1x1 RGBA image.
std::string pixdata_stream() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  GdkPixdata pixdata;
  guint length = 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gpointer pixels = gdk_pixdata_from_pixbuf(&pixdata, pixbuf, FALSE);
  guint8* stream = gdk_pixdata_serialize(&pixdata, &length);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string result(reinterpret_cast<const char*>(stream), length);
  g_free(stream);
  g_free(pixels);
  g_object_unref(pixbuf);
  return result;
}

// An image data block with a pixel data block of the given type and stream,
// followed by `trailing` bytes that end the file.
ImageData with_pixels(std::string stream, size_t trailing, uint32_t type = 0) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    b.card32(block + 8).card32(0);
    b.card32(type).card32(static_cast<uint32_t>(stream.size())).raw(stream).fill(trailing, 0);
    return block;
  };
}

// An image data block with a pixel block whose length field is replaced.
ImageData with_pixel_length(uint32_t length) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    const std::string stream = pixdata_stream();
    b.card32(block + 8).card32(0);
    b.card32(0).card32(length).raw(stream).fill(8, 0);
    return block;
  };
}

// A metadata block holding only a rectangle at file size minus `from_end`;
// 8 bytes follow the block.
ImageData with_rectangle_from_end(uint32_t from_end) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    b.card32(0).card32(block + 8);
    b.card32(0).card32(0).card32(0).fill(8, 0);
    b.set32(block + 8, b.here() - from_end);
    return block;
  };
}

ImageData with_rectangle_at(uint32_t offset) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    b.card32(0).card32(block + 8).card32(offset).card32(0).card32(0).fill(8, 0);
    return block;
  };
}

// A metadata block whose attach point list claims `count` points, of which
// one is present, followed by `trailing` bytes that end the file.
ImageData with_attach_points(uint32_t count, size_t trailing) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    b.card32(0).card32(block + 8);
    b.card32(0).card32(block + 20).card32(0);
    b.card32(count).card16(3).card16(4).fill(trailing, 0);
    return block;
  };
}

// A metadata block with one display name pair; its strings end the file.
ImageData with_display_name(std::string lang, std::string name) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    b.card32(0).card32(block + 8);
    b.card32(0).card32(0).card32(block + 20);
    b.card32(1).card32(block + 32).card32(0).string(lang);
    b.set32(block + 28, b.here());
    b.string(name);
    return block;
  };
}

// Pixel data and a metadata block with all three sub-blocks, laid out as
// written; the last string needs no padding, so the file ends at its NUL.
Bytes rich_cache() {
  OneIcon icon;
  icon.image_flags = SUFFIX_PNG | SUFFIX_ICON;
  icon.image_data = [](Bytes& b) {
    const uint32_t block = b.here();
    const std::string stream = pixdata_stream();
    b.card32(block + 8).card32(0);
    b.card32(0).card32(static_cast<uint32_t>(stream.size())).raw(stream);
    const uint32_t meta = b.here();
    b.set32(block + 4, meta);
    b.card32(meta + 12).card32(meta + 20).card32(meta + 28);
    b.card16(1).card16(2).card16(15).card16(10);
    b.card32(1).card16(5).card16(6);
    const uint32_t strings = meta + 48;
    b.card32(2).card32(strings).card32(strings + 4).card32(strings + 12).card32(strings + 16);
    b.string("C").string("Mail").string("de").raw("Pos").raw(std::string(1, '\0'));
    return block;
  };
  return one_icon(icon);
}

// A cache whose only bucket holds a chain of `length` nodes sharing one name
// and one image list. The last node ends the chain, or links back to node
// `last_links_to` when that is not negative.
Bytes chain_cache(uint32_t length, int64_t last_links_to) {
  Bytes b;
  b.card16(1).card16(0).card32(HASH_OFFSET).card32(0);
  b.card32(1).card32(NODE);
  const uint32_t name = NODE + 12 * length;
  const uint32_t image_list = name + 4;
  const uint32_t directory_list = image_list + 12;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t next = NODE + 12 * (i + 1);
    if (i + 1 == length) {
      next = last_links_to < 0 ? NO_NODE : NODE + 12 * static_cast<uint32_t>(last_links_to);
    }
    b.card32(next).card32(name).card32(image_list);
  }
  b.string("abc");
  b.card32(1).card16(0).card16(SUFFIX_SVG).card32(0);
  b.card32(1).card32(directory_list + 8).string("apps");
  b.set32(8, directory_list);
  return b;
}

Bytes minimal_cache(uint32_t empty_buckets) {
  Bytes b;
  b.card16(1).card16(0).card32(HASH_OFFSET).card32(16 + 4 * empty_buckets);
  b.card32(empty_buckets);
  b.card32s(NO_NODE, empty_buckets);
  b.card32(0);
  return b;
}

// A file and the validator's verdict on it: "" for a valid file, otherwise
// the check that failed first and the offset of the field it blames: where
// an offset, a count or a length leads outside the file, the field that
// holds it.
struct Case {
  std::string description;
  std::string bytes;
  std::string fault;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.description; }

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char c : info.param.description)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Each buffer is handed over in an allocation of exactly its size, so that the
// sanitizer reports any read past its end.
std::string fault_of(const std::string& bytes) {
  const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  CacheFault fault;
  if (verify_cache_bytes(exact.data(), exact.size(), &fault)) return "";
  return std::to_string(fault.offset) + ": " + fault.check;
}

class VerifyCacheBytes : public testing::TestWithParam<Case> {};

TEST_P(VerifyCacheBytes, GivesTheExpectedVerdict) {
  EXPECT_EQ(fault_of(GetParam().bytes), GetParam().fault);
}

Bytes with_byte(Bytes b, uint32_t at, unsigned char value) {
  b.data[at] = value;
  return b;
}

Bytes with_card32(Bytes b, uint32_t at, uint32_t value) {
  b.set32(at, value);
  return b;
}

Bytes truncated(Bytes b, size_t size) {
  b.data.resize(size);
  return b;
}

std::vector<Case> header_cases() {
  std::vector<Case> cases = {{"prefix of 0 bytes", "", "0: the file is empty"}};
  // The first field that does not fit ends the check.
  const char* fields[] = {"0: the header's major version", "2: the header's minor version",
                          "4: the header's hash table offset",
                          "8: the header's directory list offset"};
  for (size_t size = 1; size < 12; ++size) {
    const char* field = fields[size < 2 ? 0 : size < 4 ? 1 : size < 8 ? 2 : 3];
    cases.push_back({"prefix of " + std::to_string(size) + " bytes",
                     truncated(minimal_cache(0), size).data,
                     std::string(field) + " lies beyond the end of the file of " +
                         std::to_string(size) + " bytes"});
  }
  Bytes moved;  // the hash table after 8 bytes of filler
  moved.card16(1).card16(0).card32(20).card32(28).fill(8, 0xEE).card32(1).card32(NO_NODE).card32(0);
  cases.insert(
      cases.end(),
      {
          {"no buckets and no directories", minimal_cache(0).data, ""},
          {"only empty buckets", minimal_cache(3).data, ""},
          {"version 1.1", with_byte(minimal_cache(0), 3, 1).data, "0: the version 1.1 is not 1.0"},
          {"version 2.0", with_byte(minimal_cache(0), 1, 2).data, "0: the version 2.0 is not 1.0"},
          {"hash table away from the header", moved.data, ""},
          {"hash offset past the end", with_card32(minimal_cache(0), 4, 400).data,
           "4: the header's hash table offset 400 leads outside the file of 20 bytes"},
          {"directory list offset past the end", with_card32(minimal_cache(0), 8, 400).data,
           "8: the header's directory list offset 400 leads outside the file of 20 bytes"},
          {"bucket pointing past the end", with_card32(minimal_cache(1), 16, 400).data,
           "16: a bucket offset 400 leads outside the file of 24 bytes"},
          {"one icon", one_icon().data, ""},
          {"the writer's cache of two icons", two_icons_cache(), ""},
      });
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Header, VerifyCacheBytes, testing::ValuesIn(header_cases()), case_name);

Bytes icon_named(std::string name) {
  OneIcon icon;
  icon.icon_name = name;
  return one_icon(icon);
}

Bytes directory_named(std::string name) {
  OneIcon icon;
  icon.directories = {name};
  return one_icon(icon);
}

Bytes display_name(std::string lang, std::string name) {
  OneIcon icon;
  icon.image_flags = SUFFIX_PNG | SUFFIX_ICON;
  icon.image_data = with_display_name(lang, name);
  return one_icon(icon);
}

std::vector<Case> string_cases() {
  const std::string longest(MAX_STRING_LENGTH, 'a');
  const std::string too_long(MAX_STRING_LENGTH + 1, 'a');
  const std::string longest_text = std::string(MAX_STRING_LENGTH - 2, ' ') + "\xC3\xA9";
  std::vector<Case> cases = {
      {"icon name of 1023 bytes", icon_named(longest).data, ""},
      {"icon name of 1024 bytes", icon_named(too_long).data,
       "32: the icon name is 1024 bytes or longer"},
      {"directory name of 1023 bytes", directory_named(longest).data, ""},
      {"directory name of 1024 bytes", directory_named(too_long).data,
       "60: the directory path is 1024 bytes or longer"},
      {"graphic ASCII ends", icon_named("!~").data, ""},
      {"DEL in icon name", icon_named("a\x7F").data,
       "33: the icon name at 32 holds the byte 0x7f, which is not graphic ASCII"},
      {"empty icon name", icon_named("").data, ""},
      {"display name with spaces and non-ASCII",
       display_name("de",
                    "Neue E-Mail \xC3\xBC"
                    "ber \xE2\x82\xAC")
           .data,
       ""},
      {"display name with a tab", display_name("C", "a\tb").data, ""},
      {"display name of 1023 bytes", display_name("C", longest_text).data, ""},
      {"display name of 1024 bytes", display_name("C", " " + longest_text).data,
       "108: the display name is 1024 bytes or longer"},
      {"display name not UTF-8", display_name("C", "Mail \xC3\x28").data,
       "108: the display name is not valid UTF-8"},
      {"display name with a lone byte 0x80", display_name("C", "\x80").data,
       "108: the display name is not valid UTF-8"},
      {"NUL is the file's last byte", directory_named("abc").data, ""},
      {"string runs to the end without NUL",
       truncated(directory_named("abc"), directory_named("abc").data.size() - 1).data,
       "60: the directory path has no NUL before the end of the file"},
      {"display name runs to the end without NUL",
       truncated(display_name("C", "abc"), display_name("C", "abc").data.size() - 1).data,
       "108: the display name has no NUL before the end of the file"},
      {"icon name offset 0 reads the header's zero byte",
       with_card32(one_icon(), NODE_NAME_OFFSET, 0).data, ""},
      {"directory name offset 0", with_card32(one_icon(), one_icon().get32(8) + 4, 0).data, ""},
      {"icon name offset at the file size",
       with_card32(one_icon(), NODE_NAME_OFFSET, one_icon().here()).data,
       "24: a name node's name offset 72 leads outside the file of 72 bytes"},
      {"icon name offset 0xFFFFFFFF", with_card32(one_icon(), NODE_NAME_OFFSET, 0xFFFFFFFF).data,
       "24: a name node's name offset 4294967295 leads outside the file of 72 bytes"},
  };
  // Icon names, directory names and language tags allow graphic ASCII only.
  // Each string's first byte that is not lies where_bad bytes into it.
  struct NonGraphic {
    std::string what, text;
    uint32_t where_bad;
    const char* byte;
  };
  const NonGraphic non_graphic[] = {{"space", "a b", 1, "0x20"},
                                    {"tab", "a\tb", 1, "0x09"},
                                    {"byte 0x80", "a\x80", 1, "0x80"},
                                    {"UTF-8", "caf\xC3\xA9", 3, "0xc3"}};
  auto fault = [](uint32_t string_offset, const NonGraphic& bad, const char* kind) {
    return std::to_string(string_offset + bad.where_bad) + ": the " + kind + " at " +
           std::to_string(string_offset) + " holds the byte " + bad.byte +
           ", which is not graphic ASCII";
  };
  for (const NonGraphic& bad : non_graphic) {
    cases.push_back(
        {"icon name with " + bad.what, icon_named(bad.text).data, fault(32, bad, "icon name")});
    cases.push_back({"directory name with " + bad.what, directory_named(bad.text).data,
                     fault(60, bad, "directory path")});
    cases.push_back({"language tag with " + bad.what, display_name(bad.text, "Mail").data,
                     fault(104, bad, "language tag")});
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Strings, VerifyCacheBytes, testing::ValuesIn(string_cases()), case_name);

Bytes entry(std::vector<std::string> directories, uint32_t index, uint32_t flags) {
  OneIcon icon;
  icon.directories = directories;
  icon.directory_index = index;
  icon.image_flags = flags;
  return one_icon(icon);
}

Bytes with_image_data(ImageData image_data) {
  OneIcon icon;
  icon.image_flags = SUFFIX_PNG | SUFFIX_ICON;
  icon.image_data = image_data;
  return one_icon(icon);
}

// The image data block itself: (pixel_data_offset, meta_data_offset).
ImageData block_of(uint32_t pixel_offset, uint32_t meta_offset) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    b.card32(pixel_offset).card32(meta_offset);
    return block;
  };
}

// A name in directories a and b whose image list, appended at the end, holds
// the given (directory_index, image_flags) entries without image data.
Bytes image_list(std::vector<std::pair<uint32_t, uint32_t>> entries) {
  Bytes b = entry({"a", "b"}, 0, SUFFIX_PNG);
  b.set32(NODE_IMAGE_LIST_OFFSET, b.here());
  b.card32(static_cast<uint32_t>(entries.size()));
  for (const auto& [index, flags] : entries) b.card16(index).card16(flags).card32(0);
  return b;
}

std::vector<Case> image_cases() {
  const std::string stream = pixdata_stream();
  std::string broken = stream;
  broken[0] ^= 0x01;  // the magic number
  return {
      {"last directory index", entry({"a", "b"}, 1, SUFFIX_PNG).data, ""},
      {"directory index equal to the count", entry({"a", "b"}, 2, SUFFIX_PNG).data,
       "44: the directory index 2 is not below the directory count 2"},
      {"image entry with no directories", entry({}, 0, SUFFIX_PNG).data,
       "44: the directory index 0 is not below the directory count 0"},
      {"image flags 15", entry({"a"}, 0, 15).data, ""},
      {"image flags 16", entry({"a"}, 0, 16).data, "46: the image flags 16 are above 15"},
      {"three image entries", image_list({{1, 1}, {0, 6}, {1, 15}}).data, ""},
      {"bad third image entry", image_list({{1, 1}, {0, 6}, {1, 16}}).data,
       "94: the image flags 16 are above 15"},
      {"empty image list", image_list({}).data, ""},
      {"image data block with nothing", with_image_data(block_of(0, 0)).data, ""},
      {"image data offset past the end",
       with_card32(one_icon(), one_icon().get32(8) - 4, 4000).data,
       "48: an image entry's data offset 4000 leads outside the file of 72 bytes"},
      {"pixel data offset past the end", with_image_data(block_of(4000, 0)).data,
       "72: the pixel data offset 4000 leads outside the file of 80 bytes"},
      {"meta data offset past the end", with_image_data(block_of(0, 4000)).data,
       "76: the meta data offset 4000 leads outside the file of 80 bytes"},
      {"pixel stream followed by one byte", with_image_data(with_pixels(stream, 1)).data, ""},
      {"pixel stream ending the file", with_image_data(with_pixels(stream, 0)).data,
       "84: the pixel data length 28 makes the pixel data run to or past the end of the file of "
       "116 bytes"},
      {"pixel data type 1", with_image_data(with_pixels(stream, 4, 1)).data,
       "80: the pixel data type 1 is not 0"},
      {"pixel stream that does not deserialize", with_image_data(with_pixels(broken, 4)).data,
       "88: the pixel data stream does not deserialise"},
      {"pixel length past the end", with_image_data(with_pixel_length(4000)).data,
       "84: the pixel data length 4000 makes the pixel data run to or past the end of the file of "
       "124 bytes"},
      {"rectangle at size - 5", with_image_data(with_rectangle_from_end(5)).data, ""},
      {"rectangle at size - 4", with_image_data(with_rectangle_from_end(4)).data,
       "80: the rectangle offset 96 makes the rectangle run to or past the end of the file of 100 "
       "bytes"},
      {"attach list ending one byte early", with_image_data(with_attach_points(1, 1)).data, ""},
      {"attach list ending the file", with_image_data(with_attach_points(1, 0)).data,
       "92: the attach point count 1 makes the attach point list run to or past the end of the "
       "file of 100 bytes"},
      {"attach count far beyond the file", with_image_data(with_attach_points(0x7FFFFFFF, 16)).data,
       "92: the attach point count 2147483647 makes the attach point list run to or past the end "
       "of the file of 116 bytes"},
      {"pixel data, rectangle, attach points and display names", rich_cache().data, ""},
  };
}
INSTANTIATE_TEST_SUITE_P(ImageEntries, VerifyCacheBytes, testing::ValuesIn(image_cases()),
                         case_name);

// Sums that fit in the file only when computed modulo 2^32.
std::vector<Case> wrap_around_cases() {
  return {
      {"image data offset just below 2^32",
       with_card32(one_icon(), one_icon().get32(8) - 4, 0xFFFFFFFE).data,
       "48: an image entry's data offset 4294967294 leads outside the file of 72 bytes"},
      {"pixel length wrapping the stream end", with_image_data(with_pixel_length(0xFFFFFFFC)).data,
       "84: the pixel data length 4294967292 makes the pixel data run to or past the end of the "
       "file of 124 bytes"},
      {"rectangle offset wrapping", with_image_data(with_rectangle_at(0xFFFFFFFE)).data,
       "80: the rectangle offset 4294967294 makes the rectangle run to or past the end of the file "
       "of 100 bytes"},
      {"attach count whose size wraps", with_image_data(with_attach_points(0x40000000, 16)).data,
       "92: the attach point count 1073741824 makes the attach point list run to or past the end "
       "of the file of 116 bytes"},
  };
}
INSTANTIATE_TEST_SUITE_P(WrapAround, VerifyCacheBytes, testing::ValuesIn(wrap_around_cases()),
                         case_name);

// Counts far larger than the file, whose entries are well formed up to the
// end of the file: only the bound on each entry stops the check.
std::vector<Case> count_cases() {
  Bytes directories = one_icon();
  const uint32_t name = directories.get32(directories.get32(8) + 4);
  directories.set32(8, directories.here());
  directories.card32(0xFFFFFFFF);
  directories.card32s(name, 8);

  Bytes images = one_icon();
  images.set32(NODE_IMAGE_LIST_OFFSET, images.here());
  images.card32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) images.card16(0).card16(SUFFIX_PNG).card32(0);

  Bytes buckets = one_icon();
  buckets.set32(4, buckets.here());
  buckets.card32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) buckets.card32(i % 2 ? NO_NODE : NODE);

  Bytes names = display_name("C", "Mail");
  const uint32_t block = names.get32(names.get32(8) - 4);
  const uint32_t meta = names.get32(block + 4);
  const uint32_t list = names.get32(meta + 8);
  const uint32_t lang = names.get32(list + 4), text = names.get32(list + 8);
  names.set32(meta + 8, names.here());
  names.card32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) names.card32(lang).card32(text);

  return {
      {"n_directories far beyond the file", directories.data,
       "72: the directory count 4294967295 counts entries past the end of the file of 108 bytes"},
      {"n_images far beyond the file", images.data,
       "72: the image count 4294967295 counts entries past the end of the file of 140 bytes"},
      {"n_buckets far beyond the file", buckets.data,
       "72: the bucket count 4294967295 counts entries past the end of the file of 108 bytes"},
      {"n_display_names far beyond the file", names.data,
       "116: the display name count 4294967295 counts entries past the end of the file of 184 "
       "bytes"},
  };
}
INSTANTIATE_TEST_SUITE_P(Counts, VerifyCacheBytes, testing::ValuesIn(count_cases()), case_name);

std::vector<Case> chain_cases() {
  Bytes bad_last_node = chain_cache(3, -1);
  bad_last_node.set32(NODE + 24 + 8, 4000);
  return {
      {"chain of three nodes", chain_cache(3, -1).data, ""},
      {"node linking to itself", chain_cache(1, 0).data,
       "20: the hash chain comes back to the name node at 20"},
      {"last node linking to the first", chain_cache(5, 0).data,
       "32: the hash chain comes back to the name node at 44"},
      {"loop entered after a few nodes", chain_cache(7, 3).data,
       "92: the hash chain comes back to the name node at 56"},
      {"long loop entered late", chain_cache(1000, 400).data,
       "5084: the hash chain comes back to the name node at 5096"},
      {"bad image list in the last node", bad_last_node.data,
       "52: a name node's image list offset 4000 leads outside the file of 88 bytes"},
      {"chain of 100000 nodes", chain_cache(100000, -1).data, ""},
  };
}
INSTANTIATE_TEST_SUITE_P(Chains, VerifyCacheBytes, testing::ValuesIn(chain_cases()), case_name);

// Caches whose records are reached more than once: buckets whose chains
// meet, and nodes that share one image list. They are judged as if each path
// were checked on its own, and each shared record is checked once, so that a
// hostile file costs time in proportion to its length.
constexpr int END = -1;

// bucket_heads[i] is the first node of bucket i and next[n] the node after n
// (END ends a chain); every node is named "a" and refers to the same image
// list of image_count entries with the given flags.
std::string shared_chains(const std::vector<int>& bucket_heads, const std::vector<int>& next,
                          uint32_t image_count, uint16_t flags = SUFFIX_PNG) {
  const uint32_t nodes = 16 + 4 * static_cast<uint32_t>(bucket_heads.size());
  const uint32_t directories = nodes + 12 * static_cast<uint32_t>(next.size());
  const uint32_t name = directories + 8, image_list = name + 4;
  auto node_offset = [&](int node) { return node == END ? NO_NODE : nodes + 12 * node; };
  Bytes b;
  b.card16(1).card16(0).card32(12).card32(directories);
  b.card32(static_cast<uint32_t>(bucket_heads.size()));
  for (int head : bucket_heads) b.card32(node_offset(head));
  for (int after : next) b.card32(node_offset(after)).card32(name).card32(image_list);
  b.card32(1).card32(name).string("a").card32(image_count);
  for (uint32_t k = 0; k < image_count; k++) b.card16(0).card16(flags).card32(0);
  return b.data;
}

// One node whose image list holds `entries` image data blocks that all refer
// to one meta data block with `names` display names.
std::string shared_display_names(uint32_t entries, uint32_t names) {
  const uint32_t node = 20, name = 32, list = 36, image_data = list + 4 + 8 * entries;
  const uint32_t meta = image_data + 8, display_names = meta + 12;
  const uint32_t strings = display_names + 4 + 8 * names, directories = strings + 8;
  Bytes b;
  b.card16(1).card16(0).card32(12).card32(directories).card32(1).card32(node);
  b.card32(NO_NODE).card32(name).card32(list).string("a").card32(entries);
  for (uint32_t k = 0; k < entries; k++)
    b.card16(0).card16(SUFFIX_PNG | SUFFIX_ICON).card32(image_data);
  b.card32(0).card32(meta).card32(0).card32(0).card32(display_names).card32(names);
  for (uint32_t k = 0; k < names; k++) b.card32(strings).card32(strings + 4);
  return b.string("C").string("n").card32(1).card32(name).data;
}

std::vector<Case> shared_record_cases() {
  // Each of the last three would take every bucket through the whole chain,
  // or every node through the whole list, if shared records were checked
  // again each time.
  std::vector<int> chain(10000);
  for (size_t n = 0; n < chain.size(); n++) chain[n] = n + 1 < chain.size() ? int(n + 1) : END;
  std::vector<int> heads(10000);
  for (size_t n = 0; n < heads.size(); n++) heads[n] = int(n);
  return {
      {"second bucket joins the first chain at its head", shared_chains({0, 2}, {1, END, 0}, 1),
       ""},
      {"second bucket joins the first chain at its tail", shared_chains({0, 2}, {1, END, 1}, 1),
       ""},
      {"second bucket starts inside the first chain", shared_chains({0, 1}, {1, END}, 1), ""},
      {"second bucket loops on its own", shared_chains({0, 2}, {1, END, 3, 2}, 1),
       "48: the hash chain comes back to the name node at 60"},
      {"second bucket's node points at itself", shared_chains({0, 2}, {1, END, 2}, 1),
       "48: the hash chain comes back to the name node at 48"},
      {"first bucket loops, the second would pass", shared_chains({0, 2}, {1, 0, END}, 1),
       "24: the hash chain comes back to the name node at 36"},
      {"image list shared by three nodes", shared_chains({0, 1, 2}, {END, END, END}, 2), ""},
      {"shared image list with a bad entry", shared_chains({0, 1, 2}, {END, END, END}, 2, 16),
       "82: the image flags 16 are above 15"},
      {"20000 buckets into one chain of 10000 nodes",
       shared_chains(std::vector<int>(20000, 0), chain, 0), ""},
      {"10000 nodes sharing a list of 10000 entries",
       shared_chains(heads, std::vector<int>(heads.size(), END), 10000), ""},
      {"20000 entries into one list of 20000 display names", shared_display_names(20000, 20000),
       ""},
      {"three entries into one list of two display names", shared_display_names(3, 2), ""},
  };
}
INSTANTIATE_TEST_SUITE_P(SharedRecords, VerifyCacheBytes, testing::ValuesIn(shared_record_cases()),
                         case_name);

// Every field of a valid file is needed: each shorter prefix must be refused,
// and refused without reading past its end.
TEST(VerifyCacheBytesTruncation, EveryPrefixOfAValidFileIsInvalid) {
  const Bytes whole = rich_cache();
  ASSERT_EQ(fault_of(whole.data), "");
  for (size_t size = 0; size < whole.data.size(); ++size) {
    EXPECT_NE(fault_of(truncated(whole, size).data), "") << "prefix of " << size << " bytes";
  }
}

class VerifyCacheFile : public testing::Test {
 protected:
  std::string path() const { return directory_ / "icon-theme.cache"; }
  void write(const std::string& bytes) { write_file(path(), bytes); }
  TempDir directory_;
};

TEST_F(VerifyCacheFile, AcceptsAValidFile) {
  write(rich_cache().data);
  EXPECT_TRUE(verify_cache_file(path()));
}

TEST_F(VerifyCacheFile, RefusesAnInvalidFile) {
  write(with_byte(rich_cache(), 3, 1).data);
  EXPECT_FALSE(verify_cache_file(path()));
}

TEST_F(VerifyCacheFile, RefusesAnEmptyFile) {
  write({});
  EXPECT_FALSE(verify_cache_file(path()));
}

TEST_F(VerifyCacheFile, RefusesAMissingFileAndSaysWhy) {
  CacheFault fault;
  EXPECT_FALSE(verify_cache_file(path(), &fault));
  EXPECT_EQ(fault.unreadable,
            "Failed to open file “" + path() + "”: open() failed: No such file or directory");
  EXPECT_EQ(fault.check, "");
}

}  // namespace
