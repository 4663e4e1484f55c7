// SPDX-License-Identifier: MIT
// --prune as a package hook meets it: where a theme's package is gone, the
// cache files go, and the directory with them when they were all it held;
// nothing else is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cache-validator.h"
#include "run-tool.h"

namespace {

// The paths below root, root excluded, sorted.
std::vector<std::string> entries_below(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    entries.push_back(entry.path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(Prune, RemovesTheCacheFilesThenTheDirectoryTheyKept) {
  const std::string removed_all = ": removed its cache, then the directory, left empty\n";
  struct {
    std::vector<std::string> files;  // in the theme directory, which has no index.theme
    std::vector<std::string> left;   // what stays of them; none when the directory goes
    std::string told;                // after "No theme index file in THEME"
  } cases[] = {
      {{"icon-theme.cache"}, {}, removed_all},
      {{"icon-theme.cache", ".icon-theme.cache"}, {}, removed_all},
      {{".icon-theme.cache"}, {}, removed_all},
      // Files that another package left keep the directory.
      {{"icon-theme.cache", "16x16/apps/a.png"},
       {"16x16", "16x16/apps", "16x16/apps/a.png"},
       ": removed its cache\n"},
      // Nothing of the tool's: nothing is done, and nothing is said.
      {{"notes.txt"}, {"notes.txt"}, ""},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    for (bool quiet : {false, true}) {
      TempTheme theme;
      unlink((theme / "index.theme").c_str());
      for (const std::string& file : c.files) theme.add(file, "old");
      const bool directory_goes = !c.files.empty() && c.left.empty();
      RunResult run = run_tool(quiet ? std::vector<std::string>{"--prune", "--quiet", theme.path()}
                                     : std::vector<std::string>{"--prune", theme.path()});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, quiet || c.told.empty()
                             ? ""
                             : tool_message("No theme index file in " + theme.path() + c.told));
      EXPECT_EQ(path_exists(theme.path()), !directory_goes);
      if (directory_goes) continue;
      std::vector<std::string> left;
      for (const std::string& file : c.left) left.push_back(theme / file);
      EXPECT_EQ(entries_below(theme.path()), left);
    }
  }
}

// The hook passes every theme the transaction touched: those that are still
// there are built, those that are gone are pruned, and a path where nothing
// is left is already as a prune would leave it.
TEST(Prune, ThemesThatAreThereAreBuilt) {
  TempTheme kept, gone;
  kept.add("16x16/apps/a.png");
  gone.add("icon-theme.cache", "old");
  unlink((gone / "index.theme").c_str());
  const std::string nothing = kept.parent() / "nothing";
  RunResult run = run_tool({"--quiet", "--prune", kept.path(), gone.path(), nothing});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(verify_cache_file(kept / "icon-theme.cache"));
  EXPECT_FALSE(path_exists(gone.path()));
  EXPECT_FALSE(path_exists(nothing));
}

// What cannot be removed is told with the system's reason, and the run
// fails; a cache that could be removed stays removed.
TEST(Prune, WhatCannotBeRemovedFailsTheRun) {
  TempTheme locked, kept_by_parent;
  for (const TempTheme* theme : {&locked, &kept_by_parent}) {
    unlink((*theme / "index.theme").c_str());
    theme->add("icon-theme.cache", "old");
    give_to_unprivileged(theme->path());
  }
  chmod(locked.path().c_str(), 0555);
  chmod(kept_by_parent.parent().path().c_str(), 0555);
  RunResult cache = run_tool({"--prune", locked.path()}, run_unprivileged());
  EXPECT_EQ(cache.status, 1);
  EXPECT_EQ(cache.err, tool_message("Could not remove " + (locked / "icon-theme.cache") +
                                    ": Permission denied\n"));
  EXPECT_TRUE(path_exists(locked / "icon-theme.cache"));

  RunResult directory = run_tool({"--prune", kept_by_parent.path()}, run_unprivileged());
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, tool_message("Could not remove the directory " + kept_by_parent.path() +
                                        ", left empty: Permission denied\n"));
  EXPECT_FALSE(path_exists(kept_by_parent / "icon-theme.cache"));
  EXPECT_TRUE(path_exists(kept_by_parent.path()));
}

}  // namespace
