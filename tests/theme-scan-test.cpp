// SPDX-License-Identifier: MIT
// What the scan of a theme records: directory indices in their order, the
// entries of each name with their flags, and what it skips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cache-reader.h"
#include "run-tool.h"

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

TEST(ThemeScan, UnreadableDirectoryIsSkipped) {
  TempTheme theme;
  theme.add("a/x.png");
  theme.add("locked/inner/y.png");
  give_to_unprivileged(theme.path());
  chmod((theme / "locked").c_str(), 0);
  CacheContents cache = read_cache(build(theme, {}, run_unprivileged()));
  EXPECT_EQ(cache.directories, (Directories{"a"}));
  EXPECT_EQ(cache.icons.count("y"), 0u);
}

}  // namespace
