// SPDX-License-Identifier: MIT
// Whether a cache is current: nothing that changed after its scan began is
// missed, however its times were set, and nothing the install itself did
// makes the next run build again.
#include "up-to-date.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "cache-reader.h"
#include "run-tool.h"

namespace {

struct stat status_of(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

int64_t mtime_ms(const std::string& path) {
  const struct stat status = status_of(path);
  return int64_t{status.st_mtim.tv_sec} * 1000 + status.st_mtim.tv_nsec / 1000000;
}

TEST(UpToDate, NothingChangedMeansNothingWritten) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("32x32/apps/a.svg");
  ASSERT_EQ(run_tool({theme.path()}).err, CREATED);
  const std::string cache = theme / "icon-theme.cache";
  const struct stat before = status_of(cache), theme_before = status_of(theme.path());
  const std::string bytes = theme.cache();
  // At once, within the same second, and once more; --source prints only
  // after a build.
  for (int run = 0; run < 2; run++) {
    RunResult again = run_tool({"--source", "cache", theme.path()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "");
  }
  const struct stat after = status_of(cache), theme_after = status_of(theme.path());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(theme_after.st_mtim.tv_nsec, theme_before.st_mtim.tv_nsec);
  EXPECT_EQ(theme.cache(), bytes);

  RunResult forced = run_tool({"--force", theme.path()});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, CREATED);
}

// A copy of new icons into a built theme that keeps their old times, as
// cp -a, tar -x and rsync -a do, directories' times included.
TEST(UpToDate, CopiesThatKeepOldTimesAreNoticed) {
  struct {
    const char* tool;
    std::string command;  // SRC and THEME stand for the directories
  } copies[] = {
      {"cp -a", "cp -a SRC/. THEME/"},
      {"tar -x", "tar -C SRC -cf - . | tar -C THEME -xf -"},
      {"rsync -a", "rsync -a SRC/ THEME/"},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.tool);
    if (copy.command.rfind("rsync", 0) == 0 && system("rsync --version >/dev/null 2>&1") != 0) {
      ADD_FAILURE() << "rsync is not installed";
      continue;
    }
    TempTheme theme;
    theme.add("16x16/apps/a.png");
    ASSERT_EQ(run_tool({theme.path()}).err, CREATED);
    const std::string source = theme.parent() / "source";
    write_file(source + "/16x16/apps/new-one.png");
    write_file(source + "/48x48/apps/new-two.svg");
    for (const char* path : {"/16x16/apps/new-one.png", "/16x16/apps", "/16x16",
                             "/48x48/apps/new-two.svg", "/48x48/apps", "/48x48", ""})
      set_mtime(source + path, 946684800);  // 2000-01-01
    std::string command = copy.command;
    command.replace(command.find("SRC"), 3, source);
    command.replace(command.find("THEME"), 5, theme.path());
    ASSERT_EQ(system(command.c_str()), 0) << command;
    ASSERT_LT(mtime_of(theme / "16x16/apps"), mtime_of(theme / "icon-theme.cache"));

    EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
    CacheContents cache = read_cache(theme.cache());
    EXPECT_EQ(cache.icons.count("new-one"), 1u);
    EXPECT_EQ(cache.icons.count("new-two"), 1u);
  }
}

TEST(UpToDate, ChangesInTheSecondOfTheBuildAreNoticed) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).err, CREATED);
  // Added at once, and given a time of the second the cache was built in.
  theme.add("16x16/apps/b.png");
  set_mtime(theme / "16x16/apps/b.png", mtime_of(theme / "icon-theme.cache"));
  set_mtime(theme / "16x16/apps", mtime_of(theme / "icon-theme.cache"));
  EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
  EXPECT_EQ(read_cache(theme.cache()).icons.count("b"), 1u);
  // A file whose time is set back still changed.
  set_mtime(theme / "16x16/apps/a.png", 946684800);
  EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
}

TEST(UpToDate, LeftoverTemporaryFileNewerThanTheCacheMakesItOutOfDate) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).status, 0);
  theme.add(".icon-theme.cache", "junk");
  EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
}

TEST(UpToDate, EntryWhoseStatusCannotBeReadIsIgnored) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("locked/later.png");
  give_to_unprivileged(theme.path());
  // Readable but not searchable: the walk lists the name and cannot read
  // its status.
  chmod((theme / "locked").c_str(), 0644);
  RunOptions unprivileged = run_unprivileged();
  ASSERT_EQ(run_tool({theme.path()}, unprivileged).status, 0);
  set_mtime(theme / "locked/later.png", mtime_of(theme / "icon-theme.cache") + 100);
  RunResult run = run_tool({theme.path()}, unprivileged);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// A program that reads the cache trusts it when the cache is not older
// than the theme directory and each directory it lists.
TEST(UpToDate, ReadersTrustEveryFreshCache) {
  TempTheme theme;
  for (const char* file : {"16x16/apps/a.png", "16x16/places/b.svg", "32x32/apps/a.png",
                           "scalable/apps/c.svg", "scalable/apps/c.icon"})
    theme.add(file);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
    std::vector<std::string> arguments = options;
    arguments.push_back(theme.path());
    ASSERT_EQ(run_tool(arguments).err, CREATED);
    const int64_t cache = mtime_ms(theme / "icon-theme.cache");
    EXPECT_GE(cache, mtime_ms(theme.path()));
    for (const std::string& directory : read_cache(theme.cache()).directories)
      EXPECT_GE(cache, mtime_ms(theme / directory)) << directory;
  }
}

// Caches stamped in whole seconds, by a file system that keeps no more or by
// an older build, are compared in whole seconds.
TEST(UpToDate, WholeSecondStampsAreComparedInSeconds) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("icon-theme.cache", "cache");
  const time_t later = time(nullptr) + 60;
  for (const char* path : {"", "/icon-theme.cache"}) set_mtime(theme.path() + path, later);
  WorkPool pool(2);
  EXPECT_TRUE(cache_is_current(theme.path(), theme / "icon-theme.cache", pool));
  set_mtime(theme / "16x16/apps/a.png", later + 1);
  EXPECT_FALSE(cache_is_current(theme.path(), theme / "icon-theme.cache", pool));
}

}  // namespace
