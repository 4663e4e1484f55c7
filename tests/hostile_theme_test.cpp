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
#include "temp-theme.h"

namespace {

const std::string PREFIX = "verezovivuravod: ";
const std::string CREATED = PREFIX + "Cache file created successfully.\n";
const std::string INVALID = PREFIX + "The generated cache was invalid.\n";
using Directories = std::vector<std::string>;
using Images = std::vector<CachedImage>;

// The first line of a run's messages; the lines after it explain.
std::string first_line(const std::string& err) { return err.substr(0, err.find('\n') + 1); }

// A relative path of exactly length bytes, in components the system allows.
std::string path_of_length(size_t length) {
  std::string path;
  while (length - path.size() > 101) path += std::string(100, 'x') + "/";
  return path + std::string(length - path.size(), 'y');
}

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

TEST(HostileTheme, DirectoryPathsAtTheLengthLimit) {
  TempTheme theme;
  const std::string longest = path_of_length(1023);
  theme.add(longest + "/a.png");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, CREATED);
  EXPECT_EQ(read_cache(theme.cache()).directories, (Directories{longest}));

  const std::string old_cache = theme.cache();
  theme.add(path_of_length(1024) + "/b.png");
  RunResult too_long = run_tool({"--force", theme.path()});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(first_line(too_long.err), INVALID);
  EXPECT_EQ(theme.cache(), old_cache);
}

TEST(HostileTheme, NamesACacheCannotHoldKeepTheOldCache) {
  for (const char* bad : {"d/new\nline.png", "d/tab\there.png", "d/\x7f.png", "d/\xff\xfe.png",
                          "d/\xc3\x28/a.png", "d/bad\x1b[31m/a.png"}) {
    TempTheme theme;
    theme.add("d/good.png");
    theme.add("icon-theme.cache", "old cache");
    theme.add(bad);
    RunResult run = run_tool({"--force", theme.path()});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(first_line(run.err), INVALID) << bad;
    EXPECT_EQ(theme.cache(), "old cache") << bad;
  }
}

TEST(HostileTheme, IconFileOfSeveralMegabytes) {
  // 4.7 MB in many keys: one value of that size would make the sanitizers'
  // string checks, not the program, take minutes.
  std::string points, names;
  for (int i = 0; i < 2000; i++) points += std::to_string(i) + ",7|";
  for (int i = 0; i < 150000; i++)
    names += "DisplayName[l" + std::to_string(i) + "]=Name " + std::to_string(i) + "\n";
  TempTheme theme;
  theme.add("d/x.png");
  theme.add("d/x.icon", "[Icon Data]\nAttachPoints=" + points + "\n" + names);
  theme.add("d/junk.png");
  theme.add("d/junk.icon", std::string(5 << 20, '\xff'));  // no key file at all
  RunResult run = run_tool({theme.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = theme.cache();
  CacheContents cache = read_cache(bytes);
  std::optional<CachedMetadata> x = metadata_at(bytes, cache.icons["x"].at(0).image_data_offset);
  ASSERT_TRUE(x);
  ASSERT_EQ(x->attach_points.size(), 2001u);  // the text ends in "|": one point more
  EXPECT_EQ(x->attach_points[1999], (std::pair<uint16_t, uint16_t>{1999, 7}));
  ASSERT_EQ(x->display_names.size(), 150000u);
  EXPECT_EQ(x->display_names[149999],
            (std::pair<std::string, std::string>{"l149999", "Name 149999"}));
  EXPECT_EQ(cache.icons["junk"], (Images{{"d", 12}}));
  EXPECT_EQ(cache.icons["junk"].at(0).image_data_offset, 0u);
}

TEST(HostileTheme, ImagesThatCannotBeReadGiveNoPixelData) {
  TempTheme theme;
  theme.add("d/good.png", png_image(2, 2, true));
  theme.add("d/locked.png", png_image(2, 2, true));
  ASSERT_EQ(mkfifo((theme / "d/fifo.png").c_str(), 0644), 0);  // would block a reader
  give_to_unprivileged(theme.path());
  chmod((theme / "d/locked.png").c_str(), 0);
  RunResult run = run_tool({"--include-image-data", theme.path()}, run_unprivileged());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = theme.cache();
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
      {{file},
       PREFIX + "No theme index file in “" + file +
           "”.\nIf you really want to create an icon cache here, use --ignore-theme-index.\n"},
      {{"--ignore-theme-index", file},
       PREFIX + "Failed to open file " + file + "/.icon-theme.cache : Not a directory\n"},
      {{"--validate", file}, PREFIX + "File not found: " + file + "/icon-theme.cache\n"},
  };
  for (const auto& c : cases) {
    RunResult run = run_tool(c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments[0];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(read_file(file), "not a directory");
}

}  // namespace
