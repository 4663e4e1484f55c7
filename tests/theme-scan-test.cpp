// SPDX-License-Identifier: MIT
// What the scan of a theme records: directory indices in their order, the
// entries of each name with their flags, and what it skips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "cache-reader.h"
#include "cache-writer.h"
#include "images.h"
#include "name-buckets.h"
#include "run-tool.h"
#include "theme-scanner.h"

namespace {

using Images = std::vector<CachedImage>;
using Directories = std::vector<std::string>;

CacheContents scan(const TempTheme& theme) { return read_cache(build(theme)); }

TEST(ThemeScan, SubdirectoriesThatSortFirstComeFirst) {
  TempTheme theme;
  theme.add("README", "root files are ignored");
  theme.add("root.png");
  theme.add("48x48/apps/mail.png");
  theme.add("48x48/zoom.png");
  theme.add("scalable/apps/mail.icon", "[Icon Data]\n");
  theme.add("scalable/apps/mail.svg");
  CacheContents cache = scan(theme);
  EXPECT_EQ(cache.directories, (Directories{"48x48/apps", "48x48", "scalable/apps"}));
  EXPECT_EQ(cache.icons["mail"], (Images{{"scalable/apps", 10}, {"48x48/apps", 4}}));
  EXPECT_EQ(cache.icons["zoom"], (Images{{"48x48", 4}}));
  EXPECT_EQ(cache.icons.count("root"), 0u);
}

TEST(ThemeScan, FileThatSortsBeforeASubdirectoryIndexesItsDirectoryFirst) {
  TempTheme theme;
  theme.add("48x48/apps/mail.png");
  theme.add("48x48/alarm.png");
  EXPECT_EQ(scan(theme).directories, (Directories{"48x48", "48x48/apps"}));
}

TEST(ThemeScan, DirectoryMergedLastLeadsTheList) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("32x32/apps/a.png");
  EXPECT_EQ(scan(theme).icons["a"], (Images{{"32x32/apps", 4}, {"16x16/apps", 4}}));
}

TEST(ThemeScan, NamesAndSuffixes) {
  TempTheme theme;
  theme.add("d/both.png");
  theme.add("d/both.svg");
  theme.add("d/all.xpm");
  theme.add("d/all.svg");
  theme.add("d/all.png");
  theme.add("d/all.icon");
  theme.add("d/a.b.png");
  theme.add("d/.png");
  theme.add("d/upper.PNG");
  theme.add("d/notes.txt");
  theme.add_dir("d/dir.png");
  CacheContents cache = scan(theme);
  EXPECT_EQ(cache.icons["both"], (Images{{"d", 6}}));
  EXPECT_EQ(cache.icons["all"], (Images{{"d", 15}}));
  EXPECT_EQ(cache.icons["a.b"], (Images{{"d", 4}}));
  EXPECT_EQ(cache.icons[""], (Images{{"d", 4}}));
  EXPECT_EQ(cache.icons.size(), 4u);
}

TEST(ThemeScan, IconFileAloneGivesItsDirectoryAnIndexButNoEntry) {
  TempTheme theme;
  theme.add("a/x.icon", "[Icon Data]\n");
  theme.add("b/x.png");
  CacheContents cache = scan(theme);
  EXPECT_EQ(cache.directories, (Directories{"a", "b"}));
  EXPECT_EQ(cache.icons["x"], (Images{{"b", 4}}));
}

TEST(ThemeScan, DirectoryWithoutRecognisedFilesGetsNoIndex) {
  TempTheme theme;
  theme.add("a/readme.txt");
  theme.add_dir("b");
  theme.add("c/x.svg");
  EXPECT_EQ(scan(theme).directories, (Directories{"c"}));
}

TEST(ThemeScan, LinksAreFollowed) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add_link("16x16/apps/linked.png", "a.png");
  theme.add_link("16x16/apps/dangling.png", "missing.png");
  theme.add_link("16x16/apps/loop1.png", "loop2.png");
  theme.add_link("16x16/apps/loop2.png", "loop1.png");
  theme.add_link("24x24", "16x16");  // a linked directory is scanned under its own name
  CacheContents cache = scan(theme);
  EXPECT_EQ(cache.directories, (Directories{"16x16/apps", "24x24/apps"}));
  EXPECT_EQ(cache.icons["a"], (Images{{"24x24/apps", 4}, {"16x16/apps", 4}}));
  EXPECT_EQ(cache.icons["linked"], cache.icons["a"]);
  EXPECT_EQ(cache.icons.count("dangling"), 0u);
  EXPECT_EQ(cache.icons.count("loop1"), 0u);
}

TEST(ThemeScan, DirectoryLinksBackIntoTheirOwnPathAreNotEnteredAgain) {
  TempTheme theme;
  theme.add("16x16/actions/go.png");
  theme.add_link("16x16/actions/actions", ".");
  theme.add_link("16x16/actions/up", "..");
  theme.add_link("16x16/actions/root", "../..");
  theme.add("a/x.png");
  theme.add_link("a/to-b", "../b");
  theme.add("b/y.png");
  theme.add_link("b/to-a", "../a");
  CacheContents cache = scan(theme);
  // Each link to another branch is scanned once under its own name; a link
  // to a directory already being scanned is not.
  EXPECT_EQ(cache.directories,
            (Directories{"16x16/actions", "a/to-b", "a", "b/to-a", "b"}));
  EXPECT_EQ(cache.icons["go"], (Images{{"16x16/actions", 4}}));
  EXPECT_EQ(cache.icons["x"], (Images{{"b/to-a", 4}, {"a", 4}}));
}

// A cache without a directory that could not be read would lose its icons
// without a word: the build fails, naming it, and the old cache stays.
TEST(ThemeScan, UnreadableDirectoryFailsTheBuild) {
  TempTheme theme;
  theme.add("a/x.png");
  theme.add("locked/inner/y.png");
  theme.add("icon-theme.cache", "old cache");
  give_to_unprivileged(theme.path());
  chmod((theme / "locked").c_str(), 0);
  RunResult run = run_tool({"--force", theme.path()}, run_unprivileged());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("Could not read " + (theme / "locked") +
                                  ": Permission denied\n") +
                         tool_message("No new cache was installed for " + theme.path() + "\n"));
  EXPECT_EQ(theme.cache(), "old cache");
}

// The cache the scan of theme gives, written in process; for a scan that
// stops at a conflict, the conflict instead.
std::string scanned_cache(const std::string& theme, bool index_only, WorkPool& pool,
                          size_t listing_bytes_kept = ScanOptions{}.listing_bytes_kept) {
  ScanOptions options{index_only, false};
  options.listing_bytes_kept = listing_bytes_kept;
  ThemeScan scan = walk_theme_dir(ThemeDir(theme), options, pool);
  if (scan.conflict) return "conflict: " + scan.conflict->path + " " + scan.conflict->target;
  NameBuckets buckets = build_name_buckets(scan.icon_table);
  FILE* file = tmpfile();
  EXPECT_EQ(write_file(file, scan.icon_table, buckets, scan.directory_list).result,
            WriteResult::success);
  fseek(file, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(ftell(file)), '\0');
  rewind(file);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  return bytes;
}

// A theme with everything whose order the threads could change: many
// directories, one large enough to have its status reads spread over
// threads, links among files and directories, .icon files and images that
// linked paths share, images that do not load.
void add_busy_theme(const TempTheme& theme) {
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size) + "/";
    for (int i = 0; i < 12; i++) {
      const std::string name = dir + "apps/icon-" + std::to_string(i * 7 % 12);
      theme.add(name + ".png", png_image(1 + i % 3, 2, i % 2, size + i));
      if (i % 3 == 0) theme.add(name + ".icon", "[Icon Data]\nDisplayName=Icon " +
                                                    std::to_string(i) + "\nAttachPoints=1,2\n");
      if (i % 4 == 1) theme.add_link(dir + "apps/alias-" + std::to_string(i) + ".png",
                                     "icon-" + std::to_string(i * 7 % 12) + ".png");
    }
    theme.add(dir + "apps/broken.png", "not a png");
    theme.add(dir + "apps/broken.xpm", xpm_image(2, 2));
    theme.add(dir + "places/folder.xpm", xpm_image(3, 3));
    theme.add_link(dir + "places/linked.icon", "../apps/icon-0.icon");
  }
  theme.add_link("16x16@2", "32x32");
  for (int i = 0; i < 700; i++) {
    theme.add("large/file-" + std::to_string(i) + ".svg");
    if (i % 2) theme.add_link("large/link-" + std::to_string(i) + ".svg",
                              "file-" + std::to_string(i) + ".svg");
  }
}

TEST(ThemeScan, ThreadsAndTheOrderOfTheWorkChangeNoByte) {
  TempTheme theme;
  add_busy_theme(theme);
  for (bool index_only : {true, false}) {
    WorkPool one(1);
    const std::string expected = scanned_cache(theme.path(), index_only, one);
    ASSERT_EQ(expected.rfind("conflict", 0), std::string::npos);
    // And the same as the program writes.
    std::vector<std::string> options = {"-j", "1"};
    if (!index_only) options.push_back("--include-image-data");
    EXPECT_EQ(expected, build(theme, options));
    for (uint32_t seed = 1; seed <= 20; seed++) {
      WorkPool many(8, seed);
      EXPECT_EQ(scanned_cache(theme.path(), index_only, many), expected) << "seed " << seed;
    }
  }
}

TEST(ThemeScan, ImageLoadingStopsOnceNoCacheCouldHoldThePixelData) {
  TempTheme theme;
  for (int seed : {1, 2, 3})
    theme.add("48x48/icon-" + std::to_string(seed) + ".png", png_image(16, 16, true, seed));
  theme.add_link("48x48/linked.png", "icon-1.png");  // its file's pixels count once
  theme.add("48x48/broken.png", "not a png");
  const int64_t all = 3 * (GDK_PIXDATA_HEADER_LENGTH + 16 * 16 * 4);
  for (int64_t limit : {all, all + 1})
    for (uint32_t seed = 0; seed <= 5; seed++) {
      WorkPool pool(4, seed);
      ThemeScan scan = walk_theme_dir(ThemeDir(theme.path()), ScanOptions{false, false, limit}, pool);
      EXPECT_EQ(scan.pixel_data_too_large, limit == all) << limit << " seed " << seed;
      EXPECT_EQ(scan.icon_table.empty(), limit == all);
    }
  // An image whose header says it cannot fit is not decoded, nor any after it.
  WorkPool one(1);
  const int64_t one_image = GDK_PIXDATA_HEADER_LENGTH + 16 * 16 * 4;
  for (int64_t limit : {int64_t{1}, one_image + 1}) {
    ThemeScan scan = walk_theme_dir(ThemeDir(theme.path()), ScanOptions{false, false, limit}, one);
    EXPECT_TRUE(scan.pixel_data_too_large);
    size_t loaded = 0;
    for (const PixelRecord& record : scan.pixel_records) loaded += record.has_pixdata;
    EXPECT_EQ(loaded, limit == 1 ? 0u : 1u) << limit;
  }
}

TEST(ThemeScan, TheFirstConflictInTheWalkIsTheOneToldWhateverTheOrder) {
  // Two conflicts; the walk meets a/ before z/.
  TempTheme theme;
  for (const char* dir : {"a", "z"}) {
    theme.add_link_conflict(dir, ".icon", "[Icon Data]\nDisplayName=n\n");
    theme.add(std::string(dir) + "/x/a.svg");
  }
  WorkPool one(1);
  const std::string expected = scanned_cache(theme.path(), true, one);
  EXPECT_EQ(expected, "conflict: " + (theme / "a/x/a.icon") + " " + (theme / "a/w/b.icon"));
  for (uint32_t seed = 1; seed <= 20; seed++) {
    WorkPool many(8, seed);
    EXPECT_EQ(scanned_cache(theme.path(), true, many), expected) << "seed " << seed;
  }
}

// Directories that several paths reach: linked size directories, one
// directory reached three ways, link cycles, links to a parent and to the
// theme root. Each path still has its entries, directory index and records,
// whichever path reads the directory first, so the cache keeps the bytes
// it had when every path read its directory anew: their SHA-256, with and
// without image data.
TEST(ThemeScan, DirectoriesReachedByManyPathsKeepTheirBytes) {
  auto sized_files = [](const TempTheme& t, const std::string& dir) {
    t.add(dir + "/a.png", png_image(2, 3, true, 1));
    t.add(dir + "/b.svg");
    t.add(dir + "/c.png", png_image(3, 2, false, 2));
    t.add(dir + "/c.icon", "[Icon Data]\nDisplayName=C\nAttachPoints=1,2|3,4\n");
    t.add(dir + "/e.png", xpm_image(2, 2));  // XPM bytes under a .png name
    t.add(dir + "/f.xpm", xpm_image(3, 1));
    t.add(dir + "/broken.png", "not an image");
    t.add_link(dir + "/d.png", "a.png");
    t.add_link(dir + "/g.icon", "c.icon");
  };
  const struct {
    const char* theme;
    std::function<void(const TempTheme&)> make;
    const char* index_only;  // SHA-256 of the cache
    const char* with_images;
  } cases[] = {
      {"linked size directories",
       [&](const TempTheme& t) {
         for (const char* size : {"16x16", "32x32"}) {
           sized_files(t, std::string(size) + "/apps");
           t.add(std::string(size) + "/places/folder.png", png_image(1, 1, true, 3));
         }
         for (const char* link : {"16x16@2x", "24x24"}) t.add_link(link, "16x16");
         t.add_link("32x32@2x", "32x32");
         t.add_link("scalable/apps", "../16x16/apps");
       },
       "2e2a75cf2f1dd28a3a6b3ed7aeeb145c7b88437d875fb31e57afb02196bdb6b4",
       "df4892230e906333d47d3f8c2705379c9819cccb30dfa78d1f116b517f9a5f02"},
      {"one directory reached three ways",
       [&](const TempTheme& t) {
         sized_files(t, "real");
         t.add_link("alias", "real");
         t.add_link("b/inner", "../real");
         t.add_link("c", "b");
       },
       "c1a902f2c3145e24f08a1d6c96bcb5038800159f474697470848545995428e88",
       "05aa6a0da9defdd10fc076960c4613070f4eb5a417f8b41890fc3349bff646c8"},
      {"link cycles",
       [&](const TempTheme& t) {
         sized_files(t, "loop");
         t.add_link("loop/again", "../loop");
         t.add_link("p/q", "../r");
         t.add("p/x.png", png_image(1, 2, true, 4));
         t.add_link("r/s", "../p");
         t.add("r/y.svg");
       },
       "c7f2eaba31dc962f92d0c6e51087513c7a6a4a7c718a69d1445f921a7063d0cc",
       "258497b7eb9184e0194db1f83f0fbe37af0f5751c8f46194f1aa671367076970"},
      {"links to a parent and to the theme root",
       [&](const TempTheme& t) {
         sized_files(t, "16x16/apps");
         t.add("top.png", png_image(2, 2, true, 5));  // a file of the root, recorded below it
         t.add_link("16x16/apps/up", "..");
         t.add_link("16x16/apps/root", "../..");
       },
       "bae1d4d347e968cd0030b386fb06d1d3f77ceb77bf400e624198cf46ceeba3ad",
       "6cdf10e405214de06d0e403d0cb40fd96d297d1c94aaf9979dda9bf84470e8c0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    TempTheme theme;
    c.make(theme);
    for (bool images : {false, true})
      for (const char* threads : {"1", "8"}) {
        std::vector<std::string> options = {"-j", threads};
        if (images) options.push_back("--include-image-data");
        const std::string bytes = build(theme, options);
        gchar* sum = g_compute_checksum_for_data(
            G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        EXPECT_EQ(sum, std::string(images ? c.with_images : c.index_only))
            << (images ? "with image data, -j " : "-j ") << threads;
        g_free(sum);
        // The same where no listing is kept, and every path lists its
        // directory again.
        WorkPool pool(std::stoi(threads), 7);
        EXPECT_EQ(scanned_cache(theme.path(), !images, pool, 0), bytes)
            << "no listing kept, " << (images ? "with image data, -j " : "-j ") << threads;
      }
  }
}

}  // namespace
