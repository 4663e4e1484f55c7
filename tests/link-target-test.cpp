// SPDX-License-Identifier: MIT
// Following link chains by their texts, and linked files sharing one record
// for every shape of chain and under every spelling of a relative theme path.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cache-reader.h"
#include "images.h"
#include "link-target.h"
#include "paths.h"
#include "run-tool.h"

namespace {

std::string cleaned(std::string path) {
  clean_path(path);
  return path;
}

TEST(ResolveLinkTarget, FollowsTheChainByItsTexts) {
  TempTheme theme;
  theme.add("a/b/file.png");
  theme.add_link("a/b/one.png", "two.png");
  theme.add_link("a/b/two.png", "file.png");
  theme.add_link("a/b/up.png", "../x.png");
  theme.add("a/x.png");
  theme.add_link("a/b/absolute.png", theme / "a/x.png");
  theme.add_link("linked", "a");
  theme.add_link("a/b/self.png", "self.png");
  const ThemeDir dir(theme.path());

  EXPECT_EQ(resolve_link_target(dir, theme / "a/b/file.png"), std::nullopt);
  EXPECT_EQ(resolve_link_target(dir, theme / "a/b/one.png"), theme / "a/b/file.png");
  std::string up = *resolve_link_target(dir, theme / "a/b/up.png");
  EXPECT_EQ(up, theme / "a/b/../x.png");
  EXPECT_EQ(cleaned(up), theme / "a/x.png");
  EXPECT_EQ(resolve_link_target(dir, theme / "a/b/absolute.png"), theme / "a/x.png");
  // A file reached through a linked directory is no link itself.
  EXPECT_EQ(resolve_link_target(dir, theme / "linked/x.png"), std::nullopt);
  // A loop ends after a bounded number of links.
  EXPECT_EQ(resolve_link_target(dir, theme / "a/b/self.png"), std::nullopt);
}

TEST(ResolveLinkTarget, RelativePathsKeepTheirSpelling) {
  TempTheme theme;
  theme.add("16/apps/a.png");
  theme.add_link("16/apps/l.png", "../../32/apps/b.png");
  theme.add("32/apps/b.png");
  ASSERT_EQ(chdir(theme.path().c_str()), 0);
  EXPECT_EQ(cleaned(*resolve_link_target(ThemeDir("."), "./16/apps/l.png")), "./32/apps/b.png");
  ASSERT_EQ(chdir((theme.path() + "/16").c_str()), 0);
  EXPECT_EQ(cleaned(*resolve_link_target(ThemeDir("../../theme"), "../../theme/16/apps/l.png")),
            "../../theme/32/apps/b.png");
  ASSERT_EQ(chdir("/"), 0);
}

// The files whose records linked files share: images, in a build with
// image data, and .icon files, in any build.
struct RecordKind {
  bool image_data;
  const char* suffix;
  std::string contents;
};

std::vector<RecordKind> record_kinds() {
  return {{true, ".png", png_image(1, 1, true)},
          {false, ".icon", "[Icon Data]\nDisplayName=Alpha\n"}};
}

// Where the record of the image lies in the cache: its pixel data offset,
// or the meta data offset after it.
uint32_t record_block(const std::string& bytes, const CachedImage& image, const RecordKind& kind) {
  return card32_at(bytes, image.image_data_offset + (kind.image_data ? 0 : 4));
}

// Chains of links in a theme whose file is C/x, with the directory link L
// to c: each link's path and text without the suffix, "$T" in a text for
// the theme's absolute path, and where the chain of a/l ends, as its texts
// give it: a relative text goes on from the directory of the path that
// named the link, whatever the system resolves that path to.
struct ChainShape {
  const char* shape;
  std::vector<std::pair<std::string, std::string>> links;
  const char* end;
};

const ChainShape CHAIN_SHAPES[] = {
    {"an absolute text with a doubled slash, then a relative one",
     {{"a/l", "$T//b/m"}, {"b/m", "../C/x"}},
     "C/x"},
    {"a relative text that climbs out of the theme and back in",
     {{"a/l", "../../theme/C/x"}},
     "C/x"},
    {"an absolute text, then one that climbs out and back in",
     {{"a/l", "$T//b/16/sub/m"}, {"b/16/sub/m", "../../../../theme/b/n"}, {"b/n", "../C/x"}},
     "C/x"},
    {"through a linked directory", {{"a/l", "../L/x"}}, "L/x"},
    {"'..' after a linked directory", {{"a/l", "../L/../C/x"}}, "C/x"},
    {"a link to a link in another directory", {{"a/l", "../b/m"}, {"b/m", "../C/x"}}, "C/x"},
    {"a link to a link in a linked directory", {{"a/l", "../L/m"}, {"C/m", "x"}}, "L/x"},
};

std::string with_theme(std::string text, const std::string& theme_path) {
  if (text.compare(0, 2, "$T") == 0) text.replace(0, 2, theme_path);
  return text;
}

TEST(ResolveLinkTarget, EndsEveryShapeOfChainWhereItsTextsLead) {
  for (const ChainShape& c : CHAIN_SHAPES) {
    TempTheme theme;
    theme.add("C/x.png");
    theme.add_link("L", "C");
    for (const auto& [path, text] : c.links)
      theme.add_link(path + ".png", with_theme(text, theme.path()) + ".png");
    std::optional<std::string> end =
        resolve_link_target(ThemeDir(theme.path()), theme / "a/l.png");
    ASSERT_TRUE(end) << c.shape;
    EXPECT_EQ(cleaned(*end), theme / (c.end + std::string(".png"))) << c.shape;
  }
}

// A build, run from elsewhere with one thread and with several, gives the
// link the record of the file its chain ends at.
TEST(LinkedFiles, ShareTheRecordOfTheEndOfEveryShapeOfChain) {
  for (const RecordKind& k : record_kinds()) {
    for (const ChainShape& c : CHAIN_SHAPES) {
      TempTheme theme;
      theme.add(std::string("C/x") + k.suffix, k.contents);
      theme.add_link("L", "C");
      for (const auto& [path, text] : c.links)
        theme.add_link(path + k.suffix, with_theme(text, theme.path()) + k.suffix);
      // A .icon file names an icon only beside an image.
      if (!k.image_data) {
        theme.add("C/x.svg");
        for (const auto& link : c.links) theme.add(link.first + ".svg");
      }
      for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> arguments = {"--force", "--quiet", "--jobs", jobs, theme.path()};
        if (k.image_data) arguments.insert(arguments.begin(), "--include-image-data");
        RunResult run = run_tool(arguments, run_in("/"));
        ASSERT_EQ(run.status, 0) << c.shape << k.suffix << run.err;
        const std::string bytes = theme.cache();
        CacheContents cache = read_cache(bytes);
        auto block = [&](const std::string& relative) -> uint32_t {
          const size_t slash = relative.rfind('/');
          for (const CachedImage& image : cache.icons[relative.substr(slash + 1)])
            if (image.directory == relative.substr(0, slash)) return record_block(bytes, image, k);
          ADD_FAILURE() << relative << " is not in the cache";
          return 0;
        };
        const std::string where = std::string(c.shape) + ", " + k.suffix + ", --jobs " + jobs;
        EXPECT_NE(block(c.end), 0u) << where;
        EXPECT_EQ(block("a/l"), block(c.end)) << where;
      }
    }
  }
}

// d/a links to e/c by a text that climbs to where the theme path begins and
// goes on with "./". Under every spelling of the theme path the link's key is
// the path the scan records for e/c, so the two entries share one block.
TEST(LinkedFiles, OneBlockUnderEveryRelativeThemePath) {
  for (const RecordKind& r : record_kinds()) {
    TempTheme theme;
    const std::string& parent = theme.parent().path();
    struct {
      std::string theme_path;
      std::string working_directory;
      const char* link_up;
    } cases[] = {
        {"theme", parent, "../.././theme/"},
        {"theme/", parent, "../.././theme/"},
        {"./theme", parent, "../.././theme/"},
        {"../" + parent.substr(parent.rfind('/') + 1) + "/theme", parent, "../.././theme/"},
        // Paths under "." begin at the theme itself: no link text can leave
        // it and come back spelled as the scan spells them.
        {".", theme.path(), ".././"},
    };
    theme.add(std::string("e/c") + r.suffix, r.contents);
    if (!r.image_data) {
      theme.add("e/c.svg");
      theme.add("d/a.svg");
    }
    for (const auto& c : cases) {
      unlink((theme / "d/a" + r.suffix).c_str());
      theme.add_link(std::string("d/a") + r.suffix, c.link_up + std::string("e/c") + r.suffix);
      std::vector<std::string> arguments = {"--force", "--quiet", c.theme_path};
      if (r.image_data) arguments.insert(arguments.begin(), "--include-image-data");
      RunResult run = run_tool(arguments, run_in(c.working_directory));
      ASSERT_EQ(run.status, 0) << run.err;
      std::string bytes = theme.cache();
      CacheContents cache = read_cache(bytes);
      auto block = [&](const char* name) { return record_block(bytes, cache.icons[name].at(0), r); };
      uint32_t link = block("a"), target = block("c");
      EXPECT_NE(target, 0u) << c.theme_path << r.suffix;
      EXPECT_EQ(link, target) << c.theme_path << r.suffix;
      EXPECT_EQ(bytes.size(), 188u) << c.theme_path << r.suffix;
    }
  }
}

}  // namespace
