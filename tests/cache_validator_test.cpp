// Tests of the cache validator on byte buffers crafted field by field.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixdata.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cache-format.h"
#include "cache-validator.h"

namespace {

// A big-endian byte builder.
struct Bytes {
  // A byte's index here is also its offset in the file, so positions taken while building can be
  // stored directly in offset fields.
  std::vector<unsigned char> data;

  // The offset at which the next appended byte will land. Builders save it to point at a block
  // they are about to write, or to patch a placeholder written earlier.
  uint32_t here() const { return static_cast<uint32_t>(data.size()); }
  // Only the low 16 bits are kept, high byte first: 0x12345 is stored as 23 45.
  Bytes& card16(uint32_t value) {
    data.push_back(static_cast<unsigned char>(value >> 8));
    data.push_back(static_cast<unsigned char>(value));
    return *this;
  }
  // The upper half goes first, so 0x00010002 becomes 00 01 00 02.
  Bytes& card32(uint32_t value) {
    card16(value >> 16);
    return card16(value & 0xFFFF);
  }
  Bytes& raw(const std::string& text) {
    data.insert(data.end(), text.begin(), text.end());
    return *this;
  }
  // The bytes, a NUL and zero padding to a multiple of 4.
  Bytes& string(const std::string& text) {
    raw(text);
    // The stored size covers text, NUL and padding, so the difference is the number of zeros to
    // add: "abc" gets one and takes 4 bytes, "mail" gets four and takes 8.
    data.resize(data.size() + stored_string_size(text.size()) - text.size(), 0);
    return *this;
  }
  Bytes& fill(size_t count, unsigned char byte) {
    data.resize(data.size() + count, byte);
    return *this;
  }
  uint32_t get32(uint32_t at) const {
    // Nothing checks the range, so all four bytes must exist. Widening each byte before its shift
    // keeps a high first byte out of the sign bit of an int.
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
           (uint32_t{data[at + 2]} << 8) | data[at + 3];
  }
  // Overwrites four existing bytes and never grows the buffer, so a placeholder must have been
  // appended first. The shifts run 24, 16, 8, 0 to keep the high byte in front.
  void set32(uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
  }
};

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
  // Stored without a check against the number of directories, so a test can ask for an index that
  // names none.
  uint32_t directory_index = 0;
  uint32_t image_flags = SUFFIX_PNG;
  // Left empty, the entry keeps an image data offset of 0, meaning that it has no image data.
  ImageData image_data;
};

// The header takes 12 bytes, and the bucket count and the single bucket take 4 each, which puts
// the first node at 20.
constexpr uint32_t NODE = 20;
constexpr uint32_t NODE_NAME_OFFSET = NODE + 4;
constexpr uint32_t NODE_IMAGE_LIST_OFFSET = NODE + 8;

// Writes the blocks front to back, with 0 in each offset field whose target is not placed yet, and
// patches the field once the target's position is known. With the default values the file is 72
// bytes long.
Bytes one_icon(const OneIcon& icon) {
  Bytes b;
  // Version 1.0, the hash table offset, and a directory list offset that is filled in further
  // down. The hash table is appended right after these 12 bytes, where HASH_OFFSET has to point.
  b.card16(1).card16(0).card32(HASH_OFFSET).card32(0);
  b.card32(1).card32(NODE);
  b.card32(NO_NODE).card32(32).card32(0).string(icon.icon_name);
  // The name's length decides where the image list starts: "mail" takes 8 bytes from 32, so the
  // list is at 40.
  b.set32(NODE_IMAGE_LIST_OFFSET, b.here());
  b.card32(1).card16(icon.directory_index).card16(icon.image_flags);
  // This field is the last one before the directory list. Tests rely on that and find it at
  // get32(8) - 4, which is 48 with the default values.
  const uint32_t image_data_field = b.here();
  b.card32(0);
  const uint32_t list = b.here();
  b.set32(8, list);
  b.card32(static_cast<uint32_t>(icon.directories.size()));
  // The whole table of offsets comes before the first string, so its slots are reserved here and
  // filled in as the strings are appended.
  for (size_t i = 0; i < icon.directories.size(); ++i) b.card32(0);
  for (size_t i = 0; i < icon.directories.size(); ++i) {
    b.set32(list + 4 + 4 * static_cast<uint32_t>(i), b.here());
    b.string(icon.directories[i]);
  }
  // The callback appends its blocks before set32 runs. It may make the vector reallocate, which
  // does no harm because the field is addressed by index and not by pointer.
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
  // Without run-length encoding the pixdata may point at the pixbuf's own pixels, so the pixbuf
  // has to stay alive until they have been copied into the stream.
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
  // Capturing by value gives the callback its own copy of the stream, since it runs after this
  // function has returned.
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    // An image data block is two offsets, so the pixel block can start 8 bytes in. The metadata
    // offset 0 means that there is none.
    b.card32(block + 8).card32(0);
    b.card32(type).card32(static_cast<uint32_t>(stream.size())).raw(stream).fill(trailing, 0);
    return block;
  };
}

// An image data block with a pixel block whose length field is replaced.
ImageData with_pixel_length(uint32_t length) {
  return [=](Bytes& b) {
    const uint32_t block = b.here();
    // The stream itself is genuine, so a refusal can come only from the length stated in front of
    // it.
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
    // No pixel data, and metadata right behind the two offsets. The metadata starts with three
    // offsets of its own: rectangle, attach points and display names.
    b.card32(0).card32(block + 8);
    b.card32(0).card32(0).card32(0).fill(8, 0);
    // The file size is known only after the filler is in place, so the rectangle offset is patched
    // last. The rectangle has no bytes of its own; its offset just points near the end.
    b.set32(block + 8, b.here() - from_end);
    return block;
  };
}

// Takes the rectangle offset as an absolute value, for offsets that no file of this size could
// contain.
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
    // The 8-byte block and the 12-byte metadata put the attach point list at block + 20.
    b.card32(0).card32(block + 20).card32(0);
    // The count and one point take 8 bytes. With a count of 1, `trailing` is therefore the
    // distance from the end of the list to the end of the file.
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
    // The list starts at block + 20 with a count of 1 and one pair of offsets, so the language tag
    // is at block + 32.
    b.card32(1).card32(block + 32).card32(0).string(lang);
    // The name's offset field is at block + 28 and depends on how much room the tag takes: "C"
    // fills 4 bytes, so the name then starts at block + 36.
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
    // The metadata follows the stream directly, so its offset is known only after the stream has
    // been appended.
    b.set32(block + 4, meta);
    // The sub-blocks follow these three offsets: the rectangle takes 8 bytes from meta + 12, the
    // attach list 8 from meta + 20, and the display names start at meta + 28.
    b.card32(meta + 12).card32(meta + 20).card32(meta + 28);
    b.card16(1).card16(2).card16(15).card16(10);
    b.card32(1).card16(5).card16(6);
    // The display name list is a count and two pairs, 4 + 16 = 20 bytes, so its strings begin at
    // 28 + 20 = 48.
    const uint32_t strings = meta + 48;
    // Padded strings give the steps: "C" takes 4 bytes, "Mail" 8 and "de" 4, hence the offsets 0,
    // 4, 12 and 16.
    b.card32(2).card32(strings).card32(strings + 4).card32(strings + 12).card32(strings + 16);
    // The NUL is built with an explicit length because a plain "\0" literal would convert to an
    // empty string and add nothing.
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
  // All positions are computed before anything is written, as the nodes are of fixed size. Three
  // nodes of 12 bytes put the name at 56, the image list at 60 and the directory list at 72.
  const uint32_t name = NODE + 12 * length;
  const uint32_t image_list = name + 4;
  const uint32_t directory_list = image_list + 12;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t next = NODE + 12 * (i + 1);
    if (i + 1 == length) {
      // The parameter is signed and wider than an offset, so a negative value can mean "end here"
      // while 0 remains a valid link to the first node.
      next = last_links_to < 0 ? NO_NODE : NODE + 12 * static_cast<uint32_t>(last_links_to);
    }
    b.card32(next).card32(name).card32(image_list);
  }
  b.string("abc");
  b.card32(1).card16(0).card16(SUFFIX_SVG).card32(0);
  // One count and one offset precede the directory's name, so it starts 8 bytes into the list.
  b.card32(1).card32(directory_list + 8).string("apps");
  b.set32(8, directory_list);
  return b;
}

// The directory list follows the 12-byte header, the bucket count and the buckets: at 16 with
// none, at 28 with three. Its count of 0 ends the file.
Bytes minimal_cache(uint32_t empty_buckets) {
  Bytes b;
  b.card16(1).card16(0).card32(HASH_OFFSET).card32(16 + 4 * empty_buckets);
  b.card32(empty_buckets);
  for (uint32_t i = 0; i < empty_buckets; ++i) b.card32(NO_NODE);
  b.card32(0);
  return b;
}

struct Case {
  std::string description;
  std::vector<unsigned char> bytes;
  bool valid;
};

// The test framework finds this through the namespace of Case and prints the description for a
// failing parameter instead of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.description; }

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "rectangle at size - 5" becomes
  // rectangle_at_size___5. Descriptions in one suite must still differ after this, or their names
  // would clash. The cast is needed because isalnum() is undefined for negative values.
  for (char c : info.param.description) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Each buffer is handed over in an allocation of exactly its size, so that the
// sanitizer reports any read past its end.
bool verify(const std::vector<unsigned char>& bytes) {
  // truncated() shrinks a vector with resize(), which keeps its capacity, so checking that vector
  // directly could hide a read just past the end.
  const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  return verify_cache_bytes(exact.data(), exact.size());
}

// All the suites share this one test body; each adds its own list of buffers and expected answers.
class VerifyCacheBytes : public testing::TestWithParam<Case> {};

TEST_P(VerifyCacheBytes, GivesExpectedAnswer) {
  EXPECT_EQ(verify(GetParam().bytes), GetParam().valid);
}

// The buffer is passed by value, so the caller's copy stays intact. Bytes 1 and 3 are the low
// bytes of the major and minor version.
Bytes with_byte(Bytes b, uint32_t at, unsigned char value) {
  b.data[at] = value;
  return b;
}

Bytes with_card32(Bytes b, uint32_t at, uint32_t value) {
  b.set32(at, value);
  return b;
}

// Meant for sizes up to the current one; a larger size would append zeros instead.
Bytes truncated(Bytes b, size_t size) {
  b.data.resize(size);
  return b;
}

std::vector<Case> header_cases() {
  std::vector<Case> cases;
  // The header takes 12 bytes, so every size from 0 to 11 cuts it short.
  for (size_t size = 0; size < 12; ++size) {
    cases.push_back({"prefix of " + std::to_string(size) + " bytes",
                     truncated(minimal_cache(0), size).data, false});
  }
  Bytes moved;  // the hash table after 8 bytes of filler
  // The filler occupies 12 to 19, the hash table with its one empty bucket starts at 20 and the
  // directory list at 28, matching the two offsets in the header.
  moved.card16(1).card16(0).card32(20).card32(28).fill(8, 0xEE).card32(1).card32(NO_NODE).card32(0);
  cases.insert(cases.end(), {
      {"no buckets and no directories", minimal_cache(0).data, true},
      {"only empty buckets", minimal_cache(3).data, true},
      {"version 1.1", with_byte(minimal_cache(0), 3, 1).data, false},
      {"version 2.0", with_byte(minimal_cache(0), 1, 2).data, false},
      {"hash table away from the header", moved.data, true},
      {"hash offset past the end", with_card32(minimal_cache(0), 4, 400).data, false},
      {"directory list offset past the end", with_card32(minimal_cache(0), 8, 400).data, false},
      {"bucket pointing past the end", with_card32(minimal_cache(1), 16, 400).data, false},
      {"one icon", one_icon().data, true},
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
  // The last character takes two bytes, which brings the text to exactly the limit. The limit
  // counts bytes, not characters, so one more space makes the name too long.
  const std::string longest_text = std::string(MAX_STRING_LENGTH - 2, ' ') + "\xC3\xA9";
  // An offset of 0 points at the high byte of the version, which is zero. It therefore reads as an
  // empty string, and empty names are accepted. The literal before "ber" is split because a hex
  // escape takes every hex digit that follows, and "b" and "e" are hex digits.
  std::vector<Case> cases = {
      {"icon name of 1023 bytes", icon_named(longest).data, true},
      {"icon name of 1024 bytes", icon_named(too_long).data, false},
      {"directory name of 1023 bytes", directory_named(longest).data, true},
      {"directory name of 1024 bytes", directory_named(too_long).data, false},
      {"graphic ASCII ends", icon_named("!~").data, true},
      {"DEL in icon name", icon_named("a\x7F").data, false},
      {"empty icon name", icon_named("").data, true},
      {"display name with spaces and non-ASCII",
       display_name("de", "Neue E-Mail \xC3\xBC" "ber \xE2\x82\xAC").data, true},
      {"display name with a tab", display_name("C", "a\tb").data, true},
      {"display name of 1023 bytes", display_name("C", longest_text).data, true},
      {"display name of 1024 bytes", display_name("C", " " + longest_text).data, false},
      {"display name not UTF-8", display_name("C", "Mail \xC3\x28").data, false},
      {"display name with a lone byte 0x80", display_name("C", "\x80").data, false},
      {"NUL is the file's last byte", directory_named("abc").data, true},
      {"string runs to the end without NUL",
       truncated(directory_named("abc"), directory_named("abc").data.size() - 1).data, false},
      {"display name runs to the end without NUL",
       truncated(display_name("C", "abc"), display_name("C", "abc").data.size() - 1).data, false},
      {"icon name offset 0 reads the header's zero byte",
       with_card32(one_icon(), NODE_NAME_OFFSET, 0).data, true},
      {"directory name offset 0", with_card32(one_icon(), one_icon().get32(8) + 4, 0).data, true},
      {"icon name offset at the file size",
       with_card32(one_icon(), NODE_NAME_OFFSET, one_icon().here()).data, false},
      {"icon name offset 0xFFFFFFFF", with_card32(one_icon(), NODE_NAME_OFFSET, 0xFFFFFFFF).data,
       false},
  };
  // Icon names, directory names and language tags allow graphic ASCII only.
  const std::vector<std::pair<std::string, std::string>> non_graphic = {
      {"space", "a b"}, {"tab", "a\tb"}, {"byte 0x80", "a\x80"}, {"UTF-8", "caf\xC3\xA9"}};
  // Each text is tried in all three places, which gives 12 cases. Display names are left out
  // because they may hold spaces, tabs and UTF-8.
  for (const auto& [what, text] : non_graphic) {
    cases.push_back({"icon name with " + what, icon_named(text).data, false});
    cases.push_back({"directory name with " + what, directory_named(text).data, false});
    cases.push_back({"language tag with " + what, display_name(text, "Mail").data, false});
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
  // Both offsets count from the start of the file, not from the block. 0 means absent, and 4000
  // lies far beyond these small files.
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
  // The node is pointed at a new list at the end. The old list stays in the file as bytes that
  // nothing refers to.
  b.set32(NODE_IMAGE_LIST_OFFSET, b.here());
  b.card32(static_cast<uint32_t>(entries.size()));
  for (const auto& [index, flags] : entries) b.card16(index).card16(flags).card32(0);
  return b;
}

std::vector<Case> image_cases() {
  const std::string stream = pixdata_stream();
  std::string broken = stream;
  // One flipped bit keeps the stream's length, so the case fails on the content and not on a
  // bound.
  broken[0] ^= 0x01;  // the magic number
  // Most limits are tested from both sides with values one apart: directory index 1 or 2 of two
  // directories, flags 15 or 16, a rectangle at size - 5 or size - 4. A pixel stream and an attach
  // point list are accepted only when at least one byte follows them.
  return {
      {"last directory index", entry({"a", "b"}, 1, SUFFIX_PNG).data, true},
      {"directory index equal to the count", entry({"a", "b"}, 2, SUFFIX_PNG).data, false},
      {"image entry with no directories", entry({}, 0, SUFFIX_PNG).data, false},
      {"image flags 15", entry({"a"}, 0, 15).data, true},
      {"image flags 16", entry({"a"}, 0, 16).data, false},
      {"three image entries", image_list({{1, 1}, {0, 6}, {1, 15}}).data, true},
      {"bad third image entry", image_list({{1, 1}, {0, 6}, {1, 16}}).data, false},
      {"empty image list", image_list({}).data, true},
      {"image data block with nothing", with_image_data(block_of(0, 0)).data, true},
      {"image data offset past the end",
       with_card32(one_icon(), one_icon().get32(8) - 4, 4000).data, false},
      {"pixel data offset past the end", with_image_data(block_of(4000, 0)).data, false},
      {"meta data offset past the end", with_image_data(block_of(0, 4000)).data, false},
      {"pixel stream followed by one byte", with_image_data(with_pixels(stream, 1)).data, true},
      {"pixel stream ending the file", with_image_data(with_pixels(stream, 0)).data, false},
      {"pixel data type 1", with_image_data(with_pixels(stream, 4, 1)).data, false},
      {"pixel stream that does not deserialize", with_image_data(with_pixels(broken, 4)).data,
       false},
      {"pixel length past the end", with_image_data(with_pixel_length(4000)).data, false},
      {"rectangle at size - 5", with_image_data(with_rectangle_from_end(5)).data, true},
      {"rectangle at size - 4", with_image_data(with_rectangle_from_end(4)).data, false},
      {"attach list ending one byte early", with_image_data(with_attach_points(1, 1)).data, true},
      {"attach list ending the file", with_image_data(with_attach_points(1, 0)).data, false},
      {"attach count far beyond the file",
       with_image_data(with_attach_points(0x7FFFFFFF, 16)).data, false},
      {"pixel data, rectangle, attach points and display names", rich_cache().data, true},
  };
}
INSTANTIATE_TEST_SUITE_P(ImageEntries, VerifyCacheBytes, testing::ValuesIn(image_cases()),
                         case_name);

// Sums that fit in the file only when computed modulo 2^32.
std::vector<Case> wrap_around_cases() {
  // In 32 bits each of these would seem to fit: 0xFFFFFFFE plus the 8 bytes of an image data block
  // gives 6, a length of 0xFFFFFFFC ends 4 bytes before its own start, and 0x40000000 points of 4
  // bytes take 0 bytes. Only wider sums or a comparison by subtraction refuse them.
  return {
      {"image data offset just below 2^32",
       with_card32(one_icon(), one_icon().get32(8) - 4, 0xFFFFFFFE).data, false},
      {"pixel length wrapping the stream end", with_image_data(with_pixel_length(0xFFFFFFFC)).data,
       false},
      {"rectangle offset wrapping", with_image_data(with_rectangle_at(0xFFFFFFFE)).data, false},
      {"attach count whose size wraps", with_image_data(with_attach_points(0x40000000, 16)).data,
       false},
  };
}
INSTANTIATE_TEST_SUITE_P(WrapAround, VerifyCacheBytes, testing::ValuesIn(wrap_around_cases()),
                         case_name);

// Counts far larger than the file, whose entries are well formed up to the
// end of the file: only the bound on each entry stops the check.
std::vector<Case> count_cases() {
  Bytes directories = one_icon();
  const uint32_t name = directories.get32(directories.get32(8) + 4);
  // The list moves to the end of the file and gets eight good entries, all naming the same
  // directory string. The ninth would lie past the end, so that is where the check has to stop.
  directories.set32(8, directories.here());
  directories.card32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) directories.card32(name);

  Bytes images = one_icon();
  images.set32(NODE_IMAGE_LIST_OFFSET, images.here());
  images.card32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) images.card16(0).card16(SUFFIX_PNG).card32(0);

  Bytes buckets = one_icon();
  buckets.set32(4, buckets.here());
  buckets.card32(0xFFFFFFFF);
  // Used and empty buckets alternate, and the used ones share one node. Its chain is thus walked
  // four times before the missing ninth bucket, and none of those walks may be taken for a loop.
  for (int i = 0; i < 8; ++i) buckets.card32(i % 2 ? NO_NODE : NODE);

  Bytes names = display_name("C", "Mail");
  // Follows the offsets from the known position of the image data field down to the display name
  // list: metadata at block + 4, the list at meta + 8, then the first pair behind the count. The
  // new list reuses both strings.
  const uint32_t block = names.get32(names.get32(8) - 4);
  const uint32_t meta = names.get32(block + 4);
  const uint32_t list = names.get32(meta + 8);
  const uint32_t lang = names.get32(list + 4), text = names.get32(list + 8);
  names.set32(meta + 8, names.here());
  names.card32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) names.card32(lang).card32(text);

  return {
      {"n_directories far beyond the file", directories.data, false},
      {"n_images far beyond the file", images.data, false},
      {"n_buckets far beyond the file", buckets.data, false},
      {"n_display_names far beyond the file", names.data, false},
  };
}
INSTANTIATE_TEST_SUITE_P(Counts, VerifyCacheBytes, testing::ValuesIn(count_cases()), case_name);

std::vector<Case> chain_cases() {
  Bytes bad_last_node = chain_cache(3, -1);
  // The third node starts at NODE + 24, and its image list offset is 8 bytes in. The two nodes
  // before it are good, so the fault shows only if the chain is followed to its end.
  bad_last_node.set32(NODE + 24 + 8, 4000);
  // Loops are tested with the entry at the first node, at the only node, and after 400 nodes that
  // are not part of the loop. The valid chain of 100,000 nodes shows that loops cannot be told by
  // a small cap on length.
  return {
      {"chain of three nodes", chain_cache(3, -1).data, true},
      {"node linking to itself", chain_cache(1, 0).data, false},
      {"last node linking to the first", chain_cache(5, 0).data, false},
      {"loop entered after a few nodes", chain_cache(7, 3).data, false},
      {"long loop entered late", chain_cache(1000, 400).data, false},
      {"bad image list in the last node", bad_last_node.data, false},
      {"chain of 100000 nodes", chain_cache(100000, -1).data, true},
  };
}
INSTANTIATE_TEST_SUITE_P(Chains, VerifyCacheBytes, testing::ValuesIn(chain_cases()), case_name);

// Every field of a valid file is needed: each shorter prefix must be refused,
// and refused without reading past its end.
TEST(VerifyCacheBytesTruncation, EveryPrefixOfAValidFileIsInvalid) {
  const Bytes whole = rich_cache();
  // If the whole file were refused, the refusals below would prove nothing about the cuts.
  ASSERT_TRUE(verify(whole.data));
  for (size_t size = 0; size < whole.data.size(); ++size) {
    EXPECT_FALSE(verify(truncated(whole, size).data)) << "prefix of " << size << " bytes";
  }
}

// For checks that go through a real file: every test gets a fresh directory and decides itself
// whether to put a cache in it.
class VerifyCacheFile : public testing::Test {
 protected:
  void SetUp() override { directory_ = g_dir_make_tmp("cache-validator-XXXXXX", nullptr); }
  void TearDown() override {
    // The file goes first, as only an empty directory can be removed. The result is ignored
    // because one test never writes a file. The name is freed last, since path() still reads it.
    g_remove(path().c_str());
    g_rmdir(directory_);
    g_free(directory_);
  }
  std::string path() const { return std::string(directory_) + "/icon-theme.cache"; }
  // Returns void because ASSERT_TRUE needs that. A failure ends only this helper, and the calling
  // test goes on.
  void write(const std::vector<unsigned char>& bytes) {
    ASSERT_TRUE(g_file_set_contents(path().c_str(), reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<gssize>(bytes.size()), nullptr));
  }
  gchar* directory_ = nullptr;
};

TEST_F(VerifyCacheFile, AcceptsAValidFile) {
  write(rich_cache().data);
  EXPECT_TRUE(verify_cache_file(path()));
}

TEST_F(VerifyCacheFile, RefusesAnInvalidFile) {
  // Only the minor version differs from the file accepted above, so the refusal comes from the
  // content and not from reading the file.
  write(with_byte(rich_cache(), 3, 1).data);
  EXPECT_FALSE(verify_cache_file(path()));
}

TEST_F(VerifyCacheFile, RefusesAnEmptyFile) {
  write({});
  EXPECT_FALSE(verify_cache_file(path()));
}

// The directory exists but nothing was written, so the path names no file; that has to give false
// like any other refusal.
TEST_F(VerifyCacheFile, RefusesAMissingFile) { EXPECT_FALSE(verify_cache_file(path())); }

}  // namespace
