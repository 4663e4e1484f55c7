// SPDX-License-Identifier: MIT
// Whether a cache is current: nothing that changed after its scan began is
// missed, however its times were set, and nothing the install itself did
// makes the next run build again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "cache-reader.h"
#include "theme-dir.h"
#include "up-to-date.h"
#include "work-pool.h"
#include "run-tool.h"
#include "scratch-disk.h"

namespace {

int64_t mtime_ms(const std::string& path) {
  const struct stat status = status_of(path);
  return int64_t{status.st_mtim.tv_sec} * 1000 + status.st_mtim.tv_nsec / 1000000;
}

// A program that reads the cache trusts it when the cache is not older than
// the theme directory and each directory it lists, to the millisecond.
void expect_readers_trust(const TempTheme& theme) {
  const int64_t cache = mtime_ms(theme / "icon-theme.cache");
  EXPECT_GE(cache, mtime_ms(theme.path()));
  for (const std::string& directory : read_cache(theme.cache()).directories)
    EXPECT_GE(cache, mtime_ms(theme / directory)) << directory;
}

// A run that writes nothing: status 0, no message, and for one theme no C
// source either.
void expect_current(const std::vector<std::string>& theme_paths) {
  std::vector<std::string> arguments;
  if (theme_paths.size() == 1) arguments = {"--source", "cache"};
  arguments.insert(arguments.end(), theme_paths.begin(), theme_paths.end());
  RunResult run = run_tool(arguments);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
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

// Two themes of one call, the second leading into the first's size
// directory, checked in turn: what the first check read whole stands in
// for the second's reading, and still shows what changed after the second's
// cache was built, the end of a link that a path decides included.
TEST(UpToDate, WhatOneThemesCheckReadShowsAnotherThemesChanges) {
  for (const char* changed : {"", "16x16/apps/a.png", "extra/c.png"}) {
    SCOPED_TRACE(std::string("changed: ") + changed);
    TempTheme first, second;
    first.add("16x16/apps/a.png");
    first.add_link("16x16/apps/b.png", "a.png");
    first.add("extra/c.png");
    first.add_link("16x16/apps/c.png", "../../extra/c.png");
    second.add_link("16x16", first / "16x16");
    second.add("32x32/apps/d.png");
    ASSERT_EQ(run_tool({second.path()}).err, CREATED);
    if (*changed) first.add(changed, "changed");
    ASSERT_EQ(run_tool({first.path()}).err, CREATED);

    const ThemeDir first_dir(first.path()), second_dir(second.path());
    WorkPool pool(4);
    WalkedDirectories walked;
    EXPECT_TRUE(cache_is_current(first_dir, pool, &walked));
    const struct stat apps = status_of(first / "16x16/apps");
    const bool as_root = first_dir.as_root();
    ASSERT_NE(walked.find({as_root, as_root ? 0 : first_dir.owner(), apps.st_dev, apps.st_ino}),
              nullptr);
    EXPECT_EQ(cache_is_current(second_dir, pool, &walked), !*changed);
    WalkedDirectories unshared;
    EXPECT_EQ(cache_is_current(second_dir, pool, &unshared), !*changed);
  }
}


// Two themes' checks at once, each reaching the other's directories: one
// waits for what the other reads, takes it, or reads it itself where the
// other stopped at a change, and each still finds what its own walk would.
TEST(UpToDate, ChecksAtOnceShareDirectoriesBeingRead) {
  for (const char* changed : {"", "16x16/apps/a.png", "32x32/apps/e.png"}) {
    SCOPED_TRACE(std::string("changed: ") + changed);
    TempTheme first, second;
    for (int i = 0; i < 600; i++) first.add("16x16/apps/a" + std::to_string(i) + ".png");
    first.add("16x16/apps/a.png");
    first.add_link("32x32", second / "32x32");
    second.add_link("16x16", first / "16x16");
    second.add("32x32/apps/d.png");
    ASSERT_EQ(run_tool({second.path()}).err, CREATED);
    ASSERT_EQ(run_tool({first.path()}).err, CREATED);
    if (*changed) first.add(changed, "changed");

    const ThemeDir first_dir(first.path()), second_dir(second.path());
    for (int round = 0; round < 20; round++) {
      WalkedDirectories walked;
      bool first_current = false, second_current = false;
      std::thread other([&] {
        WorkPool pool(3);
        first_current = cache_is_current(first_dir, pool, &walked);
      });
      WorkPool pool(3);
      second_current = cache_is_current(second_dir, pool, &walked);
      other.join();
      EXPECT_EQ(first_current, !*changed);
      EXPECT_EQ(second_current, !*changed);
    }
  }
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
    expect_readers_trust(theme);
  }
}

// A file added at some moment while a build runs: in its cache, or built in
// by the next run, after which nothing is written. The moments vary from
// round to round; the outcome may not depend on them.
TEST(UpToDate, FilesAddedWhileABuildRunsAreBuiltInByTheNextRun) {
  TempTheme theme;
  for (int i = 0; i < 500; i++) theme.add("16x16/apps/icon-" + std::to_string(i) + ".png");
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string added = "added-" + std::to_string(round);
    const pid_t build = start_process({VEREZOVIVURAVOD_BINARY, "--force", theme.path()},
                                      theme.parent() / "build.err");
    std::this_thread::sleep_for(std::chrono::microseconds(round * 500));
    theme.add("16x16/apps/" + added + ".png");
    ASSERT_EQ(wait_for(build), 0) << read_file(theme.parent() / "build.err");
    RunResult next = run_tool({theme.path()});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(read_cache(theme.cache()).icons.count(added), 1u);
    expect_current({theme.path()});
  }
}

// The file systems a theme may be on: wherever the tests' temporary
// directory is (fine-grained times for files whose times were looked at, on
// kernels that give them, coarse ones for the rest), and one that keeps
// whole seconds only.
enum class Times { temporary_directory, whole_seconds };

class UpToDateOn : public testing::TestWithParam<Times> {
 protected:
  void SetUp() override {
    if (GetParam() == Times::temporary_directory) return;
    if (!disk_.emplace(DiskKind::whole_seconds).mounted())
      GTEST_SKIP() << "no file system of whole seconds: " << disk_->why_not();
    base_ = disk_->path();
  }
  // A round on a whole-second file system waits for the next second.
  int rounds(int on_temporary_directory) const {
    return GetParam() == Times::whole_seconds ? 2 : on_temporary_directory;
  }
  const std::string& base() const { return base_; }

 private:
  std::optional<ScratchDisk> disk_;
  std::string base_;
};

// Themes whose files were just written, as a package's unpack writes them,
// built by one run and looked at by the next.
TEST_P(UpToDateOn, FreshThemesAreCurrentRightAfterTheirBuild) {
  for (int round = 0; round < rounds(20); round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempTheme a(base()), b(base());
    for (const TempTheme* theme : {&a, &b})
      for (const char* file : {"16x16/apps/a.png", "32x32/apps/a.png", "scalable/apps/c.svg"})
        theme->add(file);
    RunResult built = run_tool({a.path(), b.path()});
    ASSERT_EQ(built.status, 0);
    EXPECT_EQ(built.err, tool_message(a.path() + ": Cache file created successfully.\n") +
                             tool_message(b.path() + ": Cache file created successfully.\n"));
    expect_current({a.path(), b.path()});
    expect_current({b.path()});
    expect_readers_trust(a);
    expect_readers_trust(b);
  }
}

// Changes right after a build, within its second or its clock's tick.
TEST_P(UpToDateOn, ChangesRightAfterABuildAreBuiltIn) {
  TempTheme theme(base());
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).err, CREATED);
  theme.add("16x16/apps/b.png");
  theme.add("48x48/apps/c.svg");
  EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
  CacheContents cache = read_cache(theme.cache());
  EXPECT_EQ(cache.icons.count("b"), 1u);
  EXPECT_EQ(cache.icons.count("c"), 1u);
  expect_current({theme.path()});

  // Added and given the second the cache was built in.
  theme.add("16x16/apps/d.png");
  set_mtime(theme / "16x16/apps/d.png", mtime_of(theme / "icon-theme.cache"));
  set_mtime(theme / "16x16/apps", mtime_of(theme / "icon-theme.cache"));
  EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
  EXPECT_EQ(read_cache(theme.cache()).icons.count("d"), 1u);
  // A file whose time is set back still changed.
  set_mtime(theme / "16x16/apps/a.png", 946684800);
  EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
  expect_current({theme.path()});
  expect_readers_trust(theme);
}

// Where the kernel gives a fine-grained time to a file whose times were
// looked at since its last change, the theme directory gets one when it
// changes after a look: the build's own changes to it come after the
// theme's own, finely or not, and neither may be taken for the other.
TEST_P(UpToDateOn, ThemeDirectoryLookedAtThenChanged) {
  TempTheme theme(base());
  theme.add("16x16/apps/a.png");
  for (int round = 0; round < rounds(20); round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    status_of(theme.path());
    theme.add("size-" + std::to_string(round) + "/apps/a.png");
    status_of(theme.path());
    EXPECT_EQ(run_tool({theme.path()}).err, CREATED);
    expect_current({theme.path()});
    expect_readers_trust(theme);
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, UpToDateOn,
                         testing::Values(Times::temporary_directory, Times::whole_seconds),
                         [](const testing::TestParamInfo<Times>& info) {
                           return info.param == Times::whole_seconds ? "WholeSeconds"
                                                                     : "TemporaryDirectory";
                         });

}  // namespace
