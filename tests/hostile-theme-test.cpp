// SPDX-License-Identifier: MIT
// Themes no packager means to ship: extreme depth and path lengths, bytes a
// cache cannot hold, huge or unloadable files, theme paths that are not
// directories. Each ends with a stated outcome, never a crash or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "bytes.h"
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

// A cache whose image lists each start 8 bytes into the one before and
// count entries far past it, so that every entry is in thousands of lists:
// the count of each list is the data offset of an entry of the one before,
// which leads to 8 zero bytes, an image data block of nothing.
std::string overlapping_lists_cache(uint32_t lists) {
  uint32_t blank = 1;  // the count of every list, and where the block lies
  while (blank < 16 * lists + 64) blank *= 2;
  const uint32_t first_list = blank + 8, nodes = 16 + 4 * lists;
  const uint32_t name = nodes + 12 * lists, directories = name + 4;
  Bytes cache;
  cache.card16(1).card16(0).card32(12).card32(directories);
  cache.card32(lists);
  for (uint32_t i = 0; i < lists; i++) cache.card32(nodes + 12 * i);
  for (uint32_t i = 0; i < lists; i++) cache.card32(0xFFFFFFFF).card32(name).card32(first_list + 8 * i);
  cache.string("a").card32(1).card32(directories + 8).string("d");
  cache.fill(first_list - cache.here(), 0);
  cache.card32(blank);
  for (uint32_t entry = 0; entry < lists + blank; entry++) cache.card16(0).card16(4).card32(blank);
  return cache.data;
}

// A cache of one name in each of lists buckets, each with an image list
// of its own that holds one entry: lists that share nothing, each a span of
// its own for the validator to keep.
std::string separate_lists_cache(uint32_t lists) {
  const uint32_t nodes = 16 + 4 * lists, images = nodes + 12 * lists;
  const uint32_t name = images + 12 * lists, directories = name + 4;
  Bytes cache;
  cache.card16(1).card16(0).card32(12).card32(directories);
  cache.card32(lists);
  for (uint32_t i = 0; i < lists; i++) cache.card32(nodes + 12 * i);
  for (uint32_t i = 0; i < lists; i++) cache.card32(0xFFFFFFFF).card32(name).card32(images + 12 * i);
  for (uint32_t i = 0; i < lists; i++) cache.card32(1).card16(0).card16(4).card32(0);
  cache.string("a").card32(1).card32(directories + 8).string("d");
  return cache.data;
}

// levels directories, each with names empty .png files and two links to
// the next: 2^(levels-1) paths to the last.
void make_lattice(const TempTheme& theme, int levels, int names) {
  for (int level = 0; level < levels; level++) {
    const std::string dir = "L" + std::to_string(level);
    for (int i = 0; i < names; i++) theme.add(dir + "/i" + std::to_string(i) + ".png");
    if (level + 1 < levels)
      for (const char* link : {"/a", "/b"})
        theme.add_link(dir + link, "../L" + std::to_string(level + 1));
  }
}

// Inputs that once took minutes or gigabytes. Each run has 512 MiB of address
// space and a minute of processor time, so that a regression fails by running
// out rather than by a timer: each says at once what it must.
TEST(HostileTheme, BoundedTimeAndMemoryOnAnyInput) {
  auto no_cache = [](const TempTheme& t, const std::string& why) {
    return tool_message(why + "\n") +
           tool_message("No new cache was installed for " + t.path() + "\n");
  };
  auto too_many_paths = [&](const TempTheme& t) {
    return no_cache(t, "Stopped reading " + t.path() + ": it leads to more than 100000 "
                           "directories through its paths and links, more than any theme has");
  };
  auto too_many_entries = [&](const TempTheme& t) {
    return no_cache(t, "Stopped reading " + t.path() + ": its links lead to more than 1000000 "
                           "files and directories that it holds elsewhere, more than any theme "
                           "has");
  };
  auto too_large = [&](const TempTheme& t) {
    return no_cache(t, "The cache would reach 2 GiB, more than it can address");
  };
  auto doubling_links = [](const TempTheme& t) {
    for (int level = 0; level < 22; level++)
      for (const char* link : {"/a", "/b"})
        t.add_link("L" + std::to_string(level) + link, "../L" + std::to_string(level + 1));
    t.add("L22/x.png");
  };
  auto too_many_entries_checked = [](const TempTheme& t) {
    return t.path() + ": error: its links lead to more than 1000000 files and directories that "
                      "it holds elsewhere, more than any theme has: the check stopped there\n";
  };
  std::string megabyte_of_keys = "[Icon Data]\n";
  for (int i = 0; megabyte_of_keys.size() < 1000000; i++)
    megabyte_of_keys += "DisplayName[l" + std::to_string(i) + "]=Name " + std::to_string(i) + "\n";
  auto icon_file_behind_links = [&](const TempTheme& t) {
    t.add("d/x.png");
    t.add("d/x.icon", megabyte_of_keys);
    for (int i = 0; i < 1000; i++) t.add_link("d/l" + std::to_string(i) + ".icon", "x.icon");
  };
  std::string keys = "[Icon Data]\n";
  for (int i = 0; keys.size() < size_t{64} << 20; i++)
    keys += "DisplayName[l" + std::to_string(i) + "]=Name " + std::to_string(i) + "\n";
  const struct {
    const char* input;
    std::function<void(const TempTheme&)> make;
    std::vector<std::string> options;
    int status;
    std::function<std::string(const TempTheme&)> err;  // all of standard error
    std::function<std::string(const TempTheme&)> out;  // a line of standard output
  } cases[] = {
      {"22 directories whose two links each lead to the next: 4 million paths", doubling_links,
       {"--force"}, 1, too_many_paths, nullptr},
      {"the same, checked", doubling_links, {"--check", "--quiet"}, 1, nullptr,
       [](const TempTheme& t) {
         return t.path() + ": error: leads to more than 100000 directories through its paths "
                           "and links, more than any theme has: the check stopped there\n";
       }},
      {"a PNG of 46 KB whose header claims 60000x60000",
       [](const TempTheme& t) {
         const std::string header = Bytes{}.card32(60000).card32(60000).raw({"\x08\x06\0\0\0", 5}).data;
         t.add("d/huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
                                 png_chunk("IDAT", std::string(46000, 'x')));
       },
       {"--force", "--include-image-data"}, 1, too_large, nullptr},
      {"a whole PNG of 30000x30000, more pixels than any cache holds",
       [](const TempTheme& t) { t.add("d/huge.png", blank_png({30000, 30000, 0, 1, false})); },
       {"--force", "--include-image-data"}, 1, too_large, nullptr},
      {"an .icon file of 64 MB in a million keys",
       [&](const TempTheme& t) {
         t.add("d/x.png");
         t.add("d/x.icon", keys);
       },
       {"--force"}, 0, [](const TempTheme&) { return CREATED; }, nullptr},
      {"an .icon file of 1 MB behind 1,000 links", icon_file_behind_links, {"--force"}, 0,
       [](const TempTheme&) { return CREATED; }, nullptr},
      // Only the index, which lists no directory, is wrong.
      {"the same, checked", icon_file_behind_links, {"--check", "--quiet"}, 1, nullptr,
       [](const TempTheme& t) {
         return (t / "index.theme") + ":1: error: [Icon Theme] has no Directories: programs find "
                                      "no directories in the theme\n";
       }},
      {"17 levels of 200 empty images, each linking twice to the next, checked",
       [](const TempTheme& t) { make_lattice(t, 17, 200); }, {"--check", "--quiet"}, 1, nullptr,
       too_many_entries_checked},
      {"the same with 1,000 images a level, built",
       [](const TempTheme& t) { make_lattice(t, 17, 1000); }, {"--force"}, 1, too_many_entries,
       nullptr},
      {"SVG text of a costly filter under a .png name, image data",
       [](const TempTheme& t) {
         t.add("d/t.png",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3000\" height=\"3000\">"
               "<filter id=\"f\"><feTurbulence baseFrequency=\"0.01\" numOctaves=\"10\"/>"
               "</filter><rect width=\"3000\" height=\"3000\" filter=\"url(#f)\"/></svg>\n");
       },
       {"--force", "--include-image-data"}, 0, [](const TempTheme&) { return CREATED; }, nullptr},
      {"a cache of 6 million image lists of one entry each, to validate",
       [](const TempTheme& t) { t.add("icon-theme.cache", separate_lists_cache(6000000)); },
       {"--validate"}, 0, [](const TempTheme&) { return std::string(); }, nullptr},
      {"a sparse file of 16 GiB to validate",
       [](const TempTheme& t) {
         t.add("icon-theme.cache");
         ASSERT_EQ(truncate((t / "icon-theme.cache").c_str(), off_t{16} << 30), 0);
       },
       {"--validate"}, 1,
       [](const TempTheme& t) {
         return tool_message("Not a valid icon cache: " + (t / "icon-theme.cache") + "\n") +
                tool_message("At byte offset 0: the file of 17179869184 bytes is larger than any "
                             "cache can be (less than 2147483648 bytes)\n");
       },
       nullptr},
      {"a cache of 20,000 image lists that overlap, to validate",
       [](const TempTheme& t) { t.add("icon-theme.cache", overlapping_lists_cache(20000)); },
       {"--validate"}, 0, [](const TempTheme&) { return std::string(); }, nullptr},
  };
  // Each thread's heap reserves 64 MiB of address space that it mostly never
  // uses; four heaps keep the limit about memory used. The sanitizers' shadow
  // memory takes terabytes of address space, and their checks make every
  // thread's work up to twenty times longer (the limit counts all threads').
  RunOptions bounded = run_with("MALLOC_ARENA_MAX=4");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  bounded.address_space_limit = 512L << 20;
  bounded.cpu_seconds_limit = 60;
#else
  bounded.cpu_seconds_limit = 1200;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempTheme theme;
    c.make(theme);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(theme.path());
    RunResult run = run_tool(arguments, bounded);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err) {
      EXPECT_EQ(run.err, c.err(theme));
    }
    if (c.out) {
      EXPECT_NE(run.out.find(c.out(theme)), std::string::npos) << run.out;
    }
  }
  // A link to the root of the file system: which limit the walk meets
  // first depends on what the machine holds.
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add_link("16x16/all", "/");
  RunResult run = run_tool({"--force", theme.path()}, bounded);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err == too_many_paths(theme) || run.err == too_many_entries(theme)) << run.err;
}

}  // namespace
