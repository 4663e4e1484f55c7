// SPDX-License-Identifier: MIT
// .icon metadata as the cache stores it: what is read from the key file, how
// blocks and strings are shared, and what bad files give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cache-reader.h"
#include "images.h"
#include "run-tool.h"

namespace {

using Points = std::vector<std::pair<uint16_t, uint16_t>>;
using Names = std::vector<std::pair<std::string, std::string>>;

// Builds a theme holding d/x.png and d/x.icon with the given text, and reads
// back the metadata of x.
std::optional<CachedMetadata> metadata_of(const std::string& icon_file) {
  TempTheme theme;
  theme.add("d/x.png");
  theme.add("d/x.icon", icon_file);
  std::string bytes = build(theme);
  CacheContents cache = read_cache(bytes);
  const CachedImage& image = cache.icons["x"].at(0);
  EXPECT_EQ(image.flags, 12);
  if (image.image_data_offset == 0) return std::nullopt;
  EXPECT_EQ(card32_at(bytes, image.image_data_offset), 0u);
  return metadata_at(bytes, image.image_data_offset);
}

TEST(IconMetadata, TextRectangle) {
  struct {
    const char* value;
    std::vector<uint16_t> rect;
  } cases[] = {{"10,10,38,38", {10, 10, 38, 38}},
               {"10,10,38", {}},
               {"10;10;38;38", {}},
               {"1,2,3,4,5", {}},
               {"-1,65541,0,7", {0xFFFF, 5, 0, 7}}};
  for (auto c : cases) {
    auto metadata = metadata_of(std::string("[Icon Data]\nEmbeddedTextRectangle=") + c.value +
                                "\nDisplayName=x\n");
    ASSERT_TRUE(metadata) << c.value;
    EXPECT_EQ(metadata->rect, c.rect) << c.value;
  }
}

TEST(IconMetadata, AttachPoints) {
  struct {
    const char* value;
    Points points;
  } cases[] = {{"1,2|3,4", {{1, 2}, {3, 4}}},
               {" 3 , 4", {{3, 4}}},
               {"1,2,3", {{1, 2}}},
               {"5|6,7", {{0, 0}, {6, 7}}},  // a point without "," keeps its place
               {"1,2|", {{1, 2}, {0, 0}}},
               {"-1,-2", {{0xFFFF, 0xFFFE}}},
               {"99999999999,-99999999999", {{0xFFFF, 0}}},  // clamped to 32 bits
               {"x,12abc", {{0, 12}}}};
  for (auto c : cases) {
    auto metadata = metadata_of(std::string("[Icon Data]\nAttachPoints=") + c.value + "\n");
    ASSERT_TRUE(metadata) << c.value;
    EXPECT_EQ(metadata->attach_points, c.points) << c.value;
  }
  // An empty value gives no points and, with nothing else, no block.
  EXPECT_EQ(metadata_of("[Icon Data]\nAttachPoints=\n"), std::nullopt);
}

TEST(IconMetadata, DisplayNamesInKeyOrder) {
  auto metadata = metadata_of(
      "[Icon Data]\nDisplayName=Mail\nDisplayName[de]=Post\nDisplayName[fr]=Courrier\n"
      "DisplayNameShort=M\nDisplayName[sr@latin]=Pošta\n"
      "[Other]\nDisplayName=ignored\n");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->display_names, (Names{{"C", "Mail"},
                                            {"de", "Post"},
                                            {"fr", "Courrier"},
                                            {"C", "Mail"},
                                            {"sr@latin", "Pošta"}}));
}

TEST(IconMetadata, PairsWithoutAValueAreLeftOut) {
  // No plain DisplayName to fall back on, and a value that is not UTF-8.
  auto metadata = metadata_of(
      "[Icon Data]\nDisplayNameX=x\nDisplayName[de]=Post\nDisplayName[fr]=caf\xe9\n");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->display_names, (Names{{"de", "Post"}}));
}

TEST(IconMetadata, FilesWithoutMetadata) {
  // Not a key file: no metadata at all, so no image data block.
  EXPECT_EQ(metadata_of("this is not a key file\n"), std::nullopt);
  EXPECT_EQ(metadata_of(""), std::nullopt);
  // A key file without the group: metadata with nothing in it, stored as an
  // image data block without a meta data block.
  TempTheme theme;
  theme.add("d/x.png");
  theme.add("d/x.icon", "[Other]\nDisplayName=x\n");
  std::string bytes = build(theme);
  uint32_t data = read_cache(bytes).icons["x"].at(0).image_data_offset;
  ASSERT_NE(data, 0u);
  EXPECT_EQ(card32_at(bytes, data), 0u);
  EXPECT_EQ(card32_at(bytes, data + 4), 0u);
}

TEST(IconMetadata, UnreadableIconFileKeepsItsFlag) {
  TempTheme theme;
  theme.add("d/x.png");
  theme.add("d/x.icon", "[Icon Data]\nDisplayName=x\n");
  give_to_unprivileged(theme.path());
  chmod((theme / "d/x.icon").c_str(), 0);
  CacheContents cache = read_cache(build(theme, {}, run_unprivileged()));
  EXPECT_EQ(cache.icons["x"].at(0).flags, 12);
  EXPECT_EQ(cache.icons["x"].at(0).image_data_offset, 0u);
}

TEST(IconMetadata, LargeCounts) {
  std::string points, names;
  for (int i = 0; i < 20000; i++) {
    points += (i ? "|" : "") + std::to_string(i) + "," + std::to_string(-i);
    names += "DisplayName[l" + std::to_string(i) + "]=name " + std::to_string(i) + "\n";
  }
  auto metadata = metadata_of("[Icon Data]\nAttachPoints=" + points + "\n" + names);
  ASSERT_TRUE(metadata);
  ASSERT_EQ(metadata->attach_points.size(), 20000u);
  EXPECT_EQ(metadata->attach_points[19999], (std::pair<uint16_t, uint16_t>{19999, 0x10000 - 19999}));
  ASSERT_EQ(metadata->display_names.size(), 20000u);
  EXPECT_EQ(metadata->display_names[123], (std::pair<std::string, std::string>{"l123", "name 123"}));
}

TEST(IconMetadata, ReadWithoutImageDataAndSharedThroughLinks) {
  TempTheme theme;
  theme.add("a/x.icon", "[Icon Data]\nEmbeddedTextRectangle=1,2,3,4\n");  // alone: no entry
  theme.add_link("b/x.icon", "../a/x.icon");
  theme.add("b/x.svg");
  theme.add_link("c/x.icon", "../a/x.icon");
  theme.add("c/x.png");
  std::string bytes = build(theme);
  CacheContents cache = read_cache(bytes);
  const auto& images = cache.icons["x"];
  ASSERT_EQ(images.size(), 2u);
  uint32_t first = card32_at(bytes, images[0].image_data_offset + 4);
  uint32_t second = card32_at(bytes, images[1].image_data_offset + 4);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(metadata_at(bytes, images[1].image_data_offset)->rect,
            (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(IconMetadata, StringsAreStoredOnceAcrossBlocks) {
  // Node a (bucket 9) is written before node b (bucket 10). Its display name
  // "b" is then b's name, and the tag "C" serves both blocks.
  TempTheme theme;
  theme.add("d/a.png");
  theme.add("d/a.icon", "[Icon Data]\nDisplayName=b\n");
  theme.add("d/b.png");
  theme.add("d/b.icon", "[Icon Data]\nDisplayName=Bee\n");
  std::string bytes = build(theme);
  CacheContents cache = read_cache(bytes);
  uint32_t node_b = card32_at(bytes, 16 + 4 * 10);
  uint32_t a_names = card32_at(bytes, card32_at(bytes, cache.icons["a"][0].image_data_offset + 4) + 8);
  uint32_t b_names = card32_at(bytes, card32_at(bytes, cache.icons["b"][0].image_data_offset + 4) + 8);
  EXPECT_EQ(card32_at(bytes, node_b + 4), card32_at(bytes, a_names + 8));  // b's name
  EXPECT_EQ(card32_at(bytes, node_b + 8), node_b + 12);  // no name string of its own
  EXPECT_EQ(card32_at(bytes, b_names + 4), card32_at(bytes, a_names + 4));  // "C"
  EXPECT_EQ(bytes.find(std::string("C\0", 2)), bytes.rfind(std::string("C\0", 2)));
}

TEST(IconMetadata, DifferentRecordsForALinkAndItsTargetStopTheRun) {
  for (bool image_data : {false, true}) {
    TempTheme theme;
    const char* suffix = image_data ? ".png" : ".icon";
    theme.add_link_conflict("", suffix,
                            image_data ? png_image(2, 2, true) : "[Icon Data]\nDisplayName=n\n");
    theme.add("x/a.svg");
    theme.add("w/b.svg");
    theme.add("real/sub/l.svg");
    RunResult run = run_tool(image_data ? std::vector<std::string>{"--include-image-data", theme.path()}
                                        : std::vector<std::string>{theme.path()});
    EXPECT_EQ(run.status, 1);
    std::string message = "different idatas found for symlinked '" + (theme / "x/a") + suffix +
                          "' and '" + (theme / "w/b") + suffix + "'";
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
    EXPECT_EQ(read_file(theme / ".icon-theme.cache"), "");
  }
}

}  // namespace
