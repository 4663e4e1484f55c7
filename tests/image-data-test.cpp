// SPDX-License-Identifier: MIT
// Pixel data embedded with --include-image-data: what is loaded, how it is
// laid out, and how linked files share it.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <utility>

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

// What the cache holds for the file d/file of the theme, beside what
// gdk_pixbuf_new_from_file gives for it: the same image, or none in both.
void expect_as_file_loader(const std::string& cache, const TempTheme& theme,
                           const std::string& file, const std::string& context) {
  GdkPixbuf* expected = gdk_pixbuf_new_from_file((theme / ("d/" + file)).c_str(), nullptr);
  const std::string expected_stream = expected ? pixdata_stream(expected) : "";
  if (expected) g_object_unref(expected);
  CacheContents contents = read_cache(cache);
  const std::vector<CachedImage>& entries = contents.icons[file.substr(0, file.rfind('.'))];
  ASSERT_EQ(entries.size(), 1u) << file << context;
  EXPECT_EQ(pixel_stream_at(cache, entries[0].image_data_offset), expected_stream)
      << file << context;
}

// The theme's cache, built with image data on threads threads.
std::string build_with_images(const TempTheme& theme, const char* threads) {
  return build(theme, {"--include-image-data", "-j", threads});
}

// The offset in png of its first chunk of that type.
size_t chunk_offset(const std::string& png, const std::string& type) {
  for (const PngChunk& chunk : png_chunks(png))
    if (chunk.type == type) return chunk.offset;
  throw std::runtime_error("no " + type + " chunk");
}

// Every image as reading its file gives it, but other formats under a .png
// name (SVG text, whose renderer could take minutes on a few bytes): they
// give none.
TEST(ImageData, EveryFileAsTheFileLoaderGivesIt) {
  const std::string rgba = png_file({16, 16, 6, 8, false});
  const std::string interlaced = png_file({13, 11, 2, 8, true});
  const size_t idat = chunk_offset(rgba, "IDAT"), idat_length = card32_at(rgba, idat);
  auto flipped = [](std::string png, size_t at) {
    png[at] ^= 0x10;
    return png;
  };
  // A stream that declares a window of 256 bytes but reaches further back:
  // libpng refuses it, or not, by how its input happens to be cut.
  std::string far_reaching = png_image(64, 64, true);
  const size_t far_idat = chunk_offset(far_reaching, "IDAT") + 8;
  far_reaching[far_idat] = 0x08;
  far_reaching[far_idat + 1] = static_cast<char>(0x1d);
  // Rows fewer or more than the stream holds.
  auto with_height = [&](uint32_t height) {
    std::string png = rgba;
    png.replace(20, 4, Bytes{}.card32(height).data);
    return with_crcs_fixed(png);
  };
  const std::string xpm = xpm_image(4, 3);
  const std::pair<std::string, std::string> files[] = {
      {"rgba.png", rgba},
      {"rgb.png", png_file({16, 9, 2, 8, false})},
      {"grey.png", png_file({7, 5, 0, 8, false})},
      {"grey-1bit.png", png_file({9, 3, 0, 1, false})},
      {"grey-alpha.png", png_file({6, 6, 4, 8, false})},
      {"palette.png", png_file({10, 4, 3, 8, false})},
      {"palette-2bit.png", png_file({5, 5, 3, 2, false})},
      {"rgba-16bit.png", png_file({4, 4, 6, 16, false})},
      {"interlaced.png", interlaced},
      {"small-idat-chunks.png", png_file({12, 12, 6, 8, true}, 3, 7)},
      {"cut-after-signature.png", rgba.substr(0, 8)},
      {"cut-after-ihdr.png", rgba.substr(0, 33)},
      {"cut-in-idat.png", rgba.substr(0, idat + 8 + idat_length / 2)},
      {"cut-before-iend.png", rgba.substr(0, rgba.size() - 12)},
      {"interlaced-cut.png", interlaced.substr(0, interlaced.size() - 40)},
      {"bad-idat-crc.png", flipped(rgba, idat + 8 + idat_length)},
      {"damaged-stream-right-crcs.png", with_crcs_fixed(flipped(rgba, idat + 8 + idat_length / 2))},
      {"bad-adler-right-crcs.png", with_crcs_fixed(flipped(rgba, idat + 8 + idat_length - 1))},
      {"far-reaching-window.png", with_crcs_fixed(far_reaching)},
      {"fewer-rows-than-the-stream.png", with_height(15)},
      {"more-rows-than-the-stream.png", with_height(17)},
      {"bytes-after-iend.png", rgba + "trailing bytes"},
      {"empty.png", ""},
      {"text.png", "not an image\n"},
      {"xpm-text.png", xpm},
      {"png-bytes.xpm", rgba},
      {"cut.xpm", xpm.substr(0, xpm.size() / 2)},
      {"bad-colour.xpm",
       "/* XPM */\nstatic char *x[] = {\n\"2 1 2 1\",\n\"  c None\",\n"
       "\". c #GGHHII\",\n\". \"\n};\n"},
  };
  const std::pair<std::string, std::string> none[] = {
      {"svg-text.png",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
       "<rect width=\"8\" height=\"8\"/></svg>\n"},
  };
  TempTheme theme;
  for (const auto& [file, bytes] : files) theme.add("d/" + file, bytes);
  for (const auto& [file, bytes] : none) theme.add("d/" + file, bytes);
  for (const char* threads : {"1", "8"}) {
    const std::string cache = build_with_images(theme, threads);
    for (const auto& [file, bytes] : files)
      expect_as_file_loader(cache, theme, file, std::string(" with -j ") + threads);
    CacheContents contents = read_cache(cache);
    for (const auto& [file, bytes] : none)
      EXPECT_EQ(pixel_stream_at(cache, contents.icons[file.substr(0, file.rfind('.'))].at(0)
                                           .image_data_offset),
                "")
          << file << " with -j " << threads;
  }
}

// A random PNG of the tests' making, of any format and small size.
std::string random_png(std::mt19937& random) {
  const std::pair<int, int> formats[] = {{0, 1}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16},
                                         {3, 1}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const auto [colour_type, depth] = formats[random() % std::size(formats)];
  const PngFormat format{1 + int(random() % 24), 1 + int(random() % 24), colour_type, depth,
                         random() % 3 == 0};
  return png_file(format, int(random()), 1 + random() % 300);
}

// png damaged as a copy cut short, a bad disk or a faulty writer would leave
// it: cut, bytes changed (half the time with the CRCs made right again, as
// by a writer that damaged the data before it made them), bytes added at its
// end, or left whole.
std::string damaged(std::string png, std::mt19937& random) {
  switch (random() % 5) {
    case 0:
      return png.substr(0, random() % png.size());
    case 1:
    case 2: {
      for (int n = 1 + random() % 3; n > 0; n--) png[random() % png.size()] ^= 1 + random() % 255;
      return random() % 2 ? with_crcs_fixed(png) : png;
    }
    case 3:
      return png + std::string(1 + random() % 20, static_cast<char>(random()));
    default:
      return png;
  }
}

// Random themes of damaged images, VEREZOVIVURAVOD_DAMAGE_ROUNDS of them
// from the seed VEREZOVIVURAVOD_DAMAGE_SEED; scripts/fuzz runs many.
TEST(ImageData, DamagedImagesAsTheFileLoaderGivesThem) {
  const int seed = count_from_environment("VEREZOVIVURAVOD_DAMAGE_SEED", 1);
  const int rounds = count_from_environment("VEREZOVIVURAVOD_DAMAGE_ROUNDS", 15);
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; round++) {
    TempTheme theme;
    std::vector<std::string> files;
    for (int i = 0; i < 12; i++) {
      files.push_back("i" + std::to_string(i) + (random() % 8 ? ".png" : ".xpm"));
      theme.add("d/" + files.back(), damaged(random_png(random), random));
    }
    const std::string context =
        " (seed " + std::to_string(seed) + ", round " + std::to_string(round) + ")";
    for (const char* threads : {"1", "8"}) {
      const std::string cache = build_with_images(theme, threads);
      for (const std::string& file : files)
        expect_as_file_loader(cache, theme, file, context + " with -j " + threads);
    }
    if (HasFailure()) return;
  }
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

// The image libraries are opened only for pixel data: where they cannot be
// loaded, an index-only build and an up-to-date stop still work, while a
// build with pixel data stops, tells why and keeps the cache installed
// before, and a validation of that cache fails at its pixel data.
TEST(ImageData, OnlyPixelDataNeedsTheImageLibraries) {
  TempDir broken;
  write_file(broken / "libgdk_pixbuf-2.0.so.0", "not a library");
  const RunOptions without_libraries = run_with("LD_LIBRARY_PATH=" + broken.path());
  TempTheme theme;
  theme.add("16x16/apps/a.png", png_image(1, 1, true));
  const std::string with_images = build(theme, WITH_IMAGES);
  EXPECT_FALSE(build(theme, {}, without_libraries).empty());
  EXPECT_EQ(run_tool({"--quiet", theme.path()}, without_libraries).status, 0);
  build(theme, WITH_IMAGES);
  const RunResult stopped =
      run_tool({"--force", "--include-image-data", theme.path()}, without_libraries);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, tool_message("Could not read libgdk_pixbuf-2.0.so.0: " + broken /
                                      "libgdk_pixbuf-2.0.so.0: file too short\n") +
                             tool_message("No new cache was installed for " + theme.path() + "\n"));
  EXPECT_EQ(theme.cache(), with_images);
  const RunResult validated = run_tool({"--validate", theme.path()}, without_libraries);
  EXPECT_EQ(validated.status, 1);
  EXPECT_NE(validated.err.find("cannot be read without the image library"), std::string::npos)
      << validated.err;
}

}  // namespace
