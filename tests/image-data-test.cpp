// SPDX-License-Identifier: MIT
// Pixel data embedded with --include-image-data: what is loaded, how it is
// laid out, and how linked files share it.
#include <gtest/gtest.h>

#include "cache-format.h"
#include "cache-reader.h"
#include "cache-validator.h"
#include "image-data.h"
#include "images.h"
#include "run-tool.h"

namespace {

const std::vector<std::string> WITH_IMAGES = {"--include-image-data"};

// The serialised pixdata of a 1x1 RGBA image of png_image(1, 1, true).
std::string one_pixel_stream() {
  Bytes b;
  b.card32(0x47646b50).card32(28).card32(0x01010002).card32(4).card32(1).card32(1);
  return b.raw(std::string("\x00\x0d\x1a\x27", 4)).data;
}

TEST(ImageData, OneImageWithMetadata) {
  TempTheme theme;
  theme.add("16x16/apps/a.png", png_image(1, 1, true));
  theme.add("16x16/apps/a.icon",
            "[Icon Data]\nEmbeddedTextRectangle=1,2,15,10\nDisplayName=Alpha\n");
  Bytes expected;
  expected.card16(1).card16(0).card32(12).card32(176);
  expected.card32(11).card32s(NO_NODE, 9).card32(60).card32(NO_NODE);
  // node a, its name, its image list
  expected.card32(NO_NODE).card32(72).card32(76).string("a");
  expected.card32(1).card16(0).card16(SUFFIX_PNG | SUFFIX_ICON).card32(88);
  // image data block, pixel data block
  expected.card32(96).card32(132).card32(0).card32(28).raw(one_pixel_stream());
  // meta data block: offsets, rectangle, display names, strings
  expected.card32(144).card32(0).card32(152).card16(1).card16(2).card16(15).card16(10);
  expected.card32(1).card32(164).card32(168).string("C").string("Alpha");
  // directory list
  expected.card32(1).card32(184).string("16x16/apps");
  ASSERT_EQ(expected.data.size(), 196u);
  EXPECT_EQ(build(theme, WITH_IMAGES), expected.data);
}

TEST(ImageData, LinkedFilesShareOneBlock) {
  TempTheme theme;
  theme.add("16x16/apps/a.png", png_image(1, 1, true));
  theme.add_link("24x24/apps/a.png", "../../16x16/apps/a.png");
  Bytes expected;
  expected.card16(1).card16(0).card32(12).card32(148);
  expected.card32(11).card32s(NO_NODE, 9).card32(60).card32(NO_NODE);
  expected.card32(NO_NODE).card32(72).card32(76).string("a");
  expected.card32(2).card16(1).card16(SUFFIX_PNG).card32(96).card16(0).card16(SUFFIX_PNG).card32(140);
  // the first entry writes the block, the second points back to it
  expected.card32(104).card32(0).card32(0).card32(28).raw(one_pixel_stream());
  expected.card32(104).card32(0);
  expected.card32(2).card32(160).card32(172).string("16x16/apps").string("24x24/apps");
  EXPECT_EQ(build(theme, WITH_IMAGES), expected.data);
}

TEST(ImageData, SharedWhicheverComesFirstAndUnderRelativeThemePaths) {
  TempTheme theme;
  theme.add_link("d/alink.png", "zfile.png");
  theme.add("d/zfile.png", png_image(3, 3, false));
  theme.add("e/first.png", png_image(2, 2, true));
  theme.add_link("e/second.png", "../e/first.png");
  theme.add_link("e/third.png", "first.png");
  // A link that leaves the theme is loaded like any other.
  write_file(theme.parent() / "outside.png", png_image(1, 1, true));
  theme.add_link("e/outside.png", "../../outside.png");
  make_dirs(theme.parent() / "elsewhere");
  for (auto [path, directory] : {std::pair<std::string, std::string>{theme.path(), ""},
                                 {".", theme.path()},
                                 {"../theme", theme.parent() / "elsewhere"}}) {
    RunResult run = run_tool({"--force", "--include-image-data", path}, run_in(directory));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bytes = theme.cache();
    CacheContents cache = read_cache(bytes);
    auto pixel_block = [&](const char* name) {
      return card32_at(bytes, cache.icons[name].at(0).image_data_offset);
    };
    EXPECT_NE(pixel_block("alink"), 0u) << path;
    EXPECT_EQ(pixel_block("alink"), pixel_block("zfile")) << path;
    EXPECT_EQ(pixel_block("first"), pixel_block("second")) << path;
    EXPECT_EQ(pixel_block("first"), pixel_block("third")) << path;
    EXPECT_NE(pixel_block("first"), pixel_block("alink")) << path;
    EXPECT_EQ(pixel_stream_at(bytes, cache.icons["outside"].at(0).image_data_offset),
              one_pixel_stream())
        << path;
  }
}

TEST(ImageData, OnlyWithIncludeImageDataGivenLast) {
  TempTheme theme;
  theme.add("d/a.png", png_image(1, 1, true));
  struct {
    std::vector<std::string> options;
    bool embedded;
  } cases[] = {{{}, false},
               {{"--include-image-data"}, true},
               {{"--index-only", "--include-image-data"}, true},
               {{"--include-image-data", "--index-only"}, false},
               {{"--include-image-data", "-i"}, false}};
  for (const auto& c : cases) {
    std::string bytes = build(theme, c.options);
    uint32_t data = read_cache(bytes).icons["a"].at(0).image_data_offset;
    EXPECT_EQ(data != 0, c.embedded) << testing::PrintToString(c.options);
  }
}

TEST(ImageData, PngIsPreferredAndXpmLoads) {
  TempTheme theme;
  std::string png = png_image(1, 1, true);
  theme.add("d/both.png", png);
  theme.add("d/both.xpm", xpm_image(2, 2));
  theme.add("d/both.svg", "<svg/>");
  theme.add("d/broken.png", "not a png");
  theme.add("d/broken.xpm", xpm_image(2, 2));  // not tried once the png failed
  theme.add("d/only.xpm", xpm_image(2, 3));
  theme.add("d/vector.svg", "<svg/>");
  std::string bytes = build(theme, WITH_IMAGES);
  CacheContents cache = read_cache(bytes);
  EXPECT_EQ(pixel_stream_at(bytes, cache.icons["both"].at(0).image_data_offset),
            one_pixel_stream());
  uint32_t broken = cache.icons["broken"].at(0).image_data_offset;
  ASSERT_NE(broken, 0u);
  EXPECT_EQ(card32_at(bytes, broken), 0u);
  EXPECT_EQ(card32_at(bytes, broken + 4), 0u);
  std::string xpm = pixel_stream_at(bytes, cache.icons["only"].at(0).image_data_offset);
  ASSERT_GE(xpm.size(), 24u);
  EXPECT_EQ(card32_at(xpm, 16), 2u);  // width
  EXPECT_EQ(card32_at(xpm, 20), 3u);  // height
  EXPECT_EQ(cache.icons["vector"].at(0).image_data_offset, 0u);
}

TEST(ImageData, ImagesThatDoNotLoadGiveNoPixelData) {
  std::string png = png_image(4, 4, true);
  // A header that claims 100000 x 100000 pixels and holds none.
  std::string huge =
      Bytes{png.substr(0, 16)}.card32(100000).card32(100000).raw(png.substr(24, 9)).data;
  TempTheme theme;
  theme.add("d/empty.png", "");
  theme.add("d/truncated.png", png.substr(0, png.size() / 2));
  theme.add("d/huge.png", huge);
  theme.add("d/garbage.xpm", "/* XPM */\nstatic char *x[] = {\n\"9999 9999 1 1\",\n");
  theme.add("d/good.png", png);
  std::string bytes = build(theme, WITH_IMAGES);
  CacheContents cache = read_cache(bytes);
  for (const char* name : {"empty", "truncated", "huge", "garbage"}) {
    uint32_t data = cache.icons[name].at(0).image_data_offset;
    ASSERT_NE(data, 0u) << name;
    EXPECT_EQ(card32_at(bytes, data), 0u) << name;
  }
  EXPECT_NE(pixel_stream_at(bytes, cache.icons["good"].at(0).image_data_offset), "");
}

TEST(ImageData, RowPaddingIsWrittenAsZeros) {
  // RGB rows of 3 bytes are padded to 4.
  TempTheme theme;
  theme.add("d/rgb.png", png_image(1, 3, false, 5));
  std::string bytes = build(theme, WITH_IMAGES);
  std::string stream = pixel_stream_at(bytes, read_cache(bytes).icons["rgb"].at(0).image_data_offset);
  ASSERT_EQ(stream.size(), 24u + 12u);
  EXPECT_EQ(card32_at(stream, 12), 4u);  // rowstride
  for (int row = 0; row < 3; row++) EXPECT_EQ(stream[24 + 4 * row + 3], '\0') << row;
  EXPECT_EQ(build(theme, WITH_IMAGES), bytes);
}

TEST(ImageData, StreamThatIsNotWholeWordsIsNotEmbedded) {
  // 1 x 1 RGB with a row stride of 3: 24 + 3 bytes.
  guint8 pixel[3] = {1, 2, 3};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixel, GDK_COLORSPACE_RGB, FALSE, 8, 1, 1, 3,
                                               nullptr, nullptr);
  PixelRecord record;
  EXPECT_FALSE(fill_pixel_record(record, pixbuf));
  EXPECT_FALSE(record.has_pixdata);
  g_object_unref(pixbuf);
}

TEST(ImageData, ValidatorAcceptsEveryImageCache) {
  TempTheme theme;
  for (int size : {1, 7, 16, 33})
    for (bool alpha : {false, true})
      theme.add("s" + std::to_string(size) + "/apps/i" + std::to_string(alpha) + ".png",
                png_image(size, size, alpha, size));
  theme.add("s1/apps/x.xpm", xpm_image(5, 5));
  build(theme, WITH_IMAGES);
  EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache"));
}

}  // namespace
