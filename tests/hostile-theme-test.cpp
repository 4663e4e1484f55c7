// SPDX-License-Identifier: MIT
// Themes no packager means to ship: extreme depth and path lengths, bytes a
// cache cannot hold, huge or unloadable files, theme paths that are not
// directories. Each ends with a stated outcome, never a crash or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cache-reader.h"
#include "cache-validator.h"
#include "images.h"
#include "run-tool.h"

namespace {

using Directories = std::vector<std::string>;
using Images = std::vector<CachedImage>;

// depth nested directories "d" below dir, with a.png at the bottom; made
// through descriptors, since the full path is longer than the system takes.
void make_nested(const std::string& dir, int depth) {
  int fd = open(dir.c_str(), O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; i++) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int inner = openat(fd, "d", O_DIRECTORY);
    close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
  }
  int file = openat(fd, "a.png", O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(file, 0);
  close(file);
  close(fd);
}

TEST(HostileTheme, TenThousandNestedDirectories) {
  TempTheme theme;
  theme.add("top/a.png");
  make_nested(theme / "top", 10000);
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, CREATED);
  // Only directories whose paths the system can open are scanned, and none
  // of those far down holds an icon.
  CacheContents cache = read_cache(theme.cache());
  EXPECT_EQ(cache.directories, (Directories{"top"}));
  EXPECT_EQ(cache.icons["a"], (Images{{"top", 4}}));

  // The up-to-date walk meets the same depth and finds the cache current.
  RunResult again = run_tool({theme.path()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  // Deeper than the tests' own removal reaches.
  EXPECT_EQ(system(("rm -rf '" + (theme / "top") + "'").c_str()), 0);
}

// .icon files are read up to 1 MiB, far more than any real one needs (a few
// hundred bytes): one just below that in many keys gives all of them, and
// larger ones are left out, without their metadata, with a warning of
// --check.
TEST(HostileTheme, IconFilesOfAMebibyteAndMore) {
  // Many keys: one value of that size would make the sanitizers' string
  // checks, not the program, take minutes.
  std::string points, names;
  for (int i = 0; i < 2000; i++) points += std::to_string(i) + ",7|";
  for (int i = 0; i < 25000; i++)
    names += "DisplayName[l" + std::to_string(i) + "]=Name " + std::to_string(i) + "\n";
  const std::string many_keys = "[Icon Data]\nAttachPoints=" + points + "\n" + names;
  ASSERT_LT(many_keys.size(), size_t{1} << 20);
  TempTheme theme;
  theme.add("d/x.png");
  theme.add("d/x.icon", many_keys);
  theme.add("d/large.png");
  theme.add("d/large.icon", many_keys + std::string((1 << 20) - many_keys.size() + 1, '#'));
  theme.add("d/junk.png");
  theme.add("d/junk.icon", std::string(5 << 20, '\xff'));
  const std::string bytes = build(theme);
  CacheContents cache = read_cache(bytes);
  std::optional<CachedMetadata> x = metadata_at(bytes, cache.icons["x"].at(0).image_data_offset);
  ASSERT_TRUE(x);
  ASSERT_EQ(x->attach_points.size(), 2001u);  // the text ends in "|": one point more
  EXPECT_EQ(x->attach_points[1999], (std::pair<uint16_t, uint16_t>{1999, 7}));
  ASSERT_EQ(x->display_names.size(), 25000u);
  EXPECT_EQ(x->display_names[24999], (std::pair<std::string, std::string>{"l24999", "Name 24999"}));
  for (const char* left_out : {"large", "junk"}) {
    EXPECT_EQ(cache.icons[left_out], (Images{{"d", 12}})) << left_out;
    EXPECT_EQ(cache.icons[left_out].at(0).image_data_offset, 0u) << left_out;
  }
  RunResult check = run_tool({"--check", theme.path()});
  for (const char* left_out : {"large", "junk"})
    EXPECT_NE(check.out.find(theme / "d/" + left_out +
                             ".icon: warning: is larger than 1 MiB, more than any .icon file needs, "
                             "so none of it is used\n"),
              std::string::npos)
        << check.out;
}

TEST(HostileTheme, ImagesThatCannotBeReadGiveNoPixelData) {
  TempTheme theme;
  theme.add("d/good.png", png_image(2, 2, true));
  theme.add("d/locked.png", png_image(2, 2, true));
  ASSERT_EQ(mkfifo((theme / "d/fifo.png").c_str(), 0644), 0);  // would block a reader
  give_to_unprivileged(theme.path());
  chmod((theme / "d/locked.png").c_str(), 0);
  const std::string bytes = build(theme, {"--include-image-data"}, run_unprivileged());
  CacheContents cache = read_cache(bytes);
  EXPECT_NE(pixel_stream_at(bytes, cache.icons["good"].at(0).image_data_offset), "");
  EXPECT_EQ(cache.icons["locked"], (Images{{"d", 4}}));
  EXPECT_EQ(pixel_stream_at(bytes, cache.icons["locked"].at(0).image_data_offset), "");
  EXPECT_EQ(cache.icons.count("fifo"), 0u);  // not a regular file
}

TEST(HostileTheme, ThemePathThatIsAFile) {
  TempDir dir;
  const std::string file = dir / "theme";
  write_file(file, "not a directory");
  struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{file}, tool_message(file + " is not a directory\n")},
      {{"--ignore-theme-index", file}, tool_message(file + " is not a directory\n")},
      {{"--prune", file}, tool_message(file + " is not a directory\n")},
      // Validated as a cache file of its own.
      {{"--validate", file},
       tool_message("Not a valid icon cache: " + file + "\n") +
           tool_message("At byte offset 0: the version 28271.29728 is not 1.0\n")},
  };
  for (const auto& c : cases) {
    RunResult run = run_tool(c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments[0];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(read_file(file), "not a directory");
}

}  // namespace
