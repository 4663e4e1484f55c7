// Building and installing a cache: the temporary file, validation, the
// rename, the theme directory's times, and every way the build can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache-validator.h"
#include "temp-theme.h"

namespace {

// Standard error is compared as a whole, so a message of several lines needs this prefix at the
// start of each one.
const std::string PREFIX = "verezovivuravod: ";
const std::string CREATED = PREFIX + "Cache file created successfully.\n";

TEST(CacheBuild, InstallsAValidCacheAndDatesTheThemeByIt) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, CREATED);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache"));
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
  // The rename into place changes the directory's own modification time, so the two times can be
  // relied on to agree only when one is set from the other afterwards.
  EXPECT_EQ(mtime_of(theme.path()), mtime_of(theme / "icon-theme.cache"));
  struct stat status;
  ASSERT_EQ(stat((theme / "icon-theme.cache").c_str(), &status), 0);
  // umask() reports the mask only by replacing it, so it is set to 0 and put back at once. A mask
  // of 022 leaves the expected mode at 0644, and 077 cuts it to 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);

  // The same theme again, now with a cache installed: --quiet leaves standard error empty where
  // the first run printed its success line.
  RunResult quiet = run_tool({"--force", "--quiet", theme.path()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(CacheBuild, TakesOverWhatEarlierRunsLeftInTheWay) {
  // Each leftover gets a theme of its own, so that one pass cannot clear the way for the next. The
  // strings select the setup below and label failures.
  for (const char* leftover : {"file", "read-only file", "empty directory"}) {
    TempTheme theme;
    theme.add("16x16/apps/a.png");
    std::string temporary = theme / ".icon-theme.cache";
    if (std::string(leftover) == "empty directory") {
      theme.add_dir(".icon-theme.cache");
    } else {
      theme.add(".icon-theme.cache", "partial");
      // Removing a file depends on the permissions of its directory, so a read-only leftover can
      // still be unlinked, while opening it for writing in place would fail for an ordinary user.
      if (std::string(leftover) == "read-only file") chmod(temporary.c_str(), 0444);
    }
    RunResult run = run_tool({theme.path()});
    EXPECT_EQ(run.status, 0) << leftover;
    EXPECT_EQ(run.err, CREATED) << leftover;
    EXPECT_FALSE(path_exists(temporary)) << leftover;
    EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache")) << leftover;
  }
}

TEST(CacheBuild, ThemeWhereNoFileCanBeCreated) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("icon-theme.cache", "old cache");
  give_to_unprivileged(theme.path());
  // Without write permission on the directory no file can be created in it. Root passes such
  // permission checks, which is why the tool runs unprivileged here.
  chmod(theme.path().c_str(), 0555);
  RunResult run = run_tool({"--force", theme.path()}, run_unprivileged());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, PREFIX + "Failed to open file " + (theme / ".icon-theme.cache") +
                         " : Permission denied\n");
  EXPECT_EQ(theme.cache(), "old cache");
}

TEST(CacheBuild, ThemeWithoutIconsRemovesBothCacheFiles) {
  TempTheme theme;
  theme.add("README.png");  // files in the theme root are not icons
  // A subdirectory whose only file is not an icon adds nothing to the cache, so the theme still
  // counts as empty.
  theme.add("empty/notes.txt");
  theme.add("icon-theme.cache", "old cache");
  RunResult run = run_tool({"--force", theme.path()});
  // Having nothing to index is a success without a message, and the old cache goes away instead of
  // describing icons that no longer exist.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
}

TEST(CacheBuild, InvalidNamesKeepTheOldCacheAndAreExplained) {
  // A bad icon name is reported with its path inside the theme, and a bad directory is reported by
  // itself. Control bytes and bytes outside ASCII are shown as \x and two hex digits, so the byte
  // 0xC3 prints as \xc3, while a space is printed as it is.
  struct {
    const char* file;
    const char* explanation;
  } cases[] = {
      {"16x16/apps/with space.png",
       "icon name \"with space\" (16x16/apps/with space.png) holds a space"},
      {"16x16/apps/caf\xc3\xa9.svg",
       "icon name \"caf\\xc3\\xa9\" (16x16/apps/caf\\xc3\\xa9.svg) holds a byte outside ASCII"},
      {"16x16/apps/tab\t.xpm",
       "icon name \"tab\\x09\" (16x16/apps/tab\\x09.xpm) holds a control character"},
      {"16x16/my apps/a.png", "directory \"16x16/my apps\" holds a space"},
      {"16x16/\x01/a.png", "directory \"16x16/\\x01\" holds a control character"},
  };
  for (auto c : cases) {
    TempTheme theme;
    // One good icon beside the bad one: a single bad name refuses the whole cache, and only that
    // name is explained.
    theme.add("16x16/apps/good.png");
    theme.add(c.file);
    theme.add("icon-theme.cache", "old cache");
    // The quiet pass reuses the theme, so it also starts with the rejected temporary file of the
    // first pass in its way. The expected text is the same for both, since --quiet does not
    // silence errors.
    for (bool quiet : {false, true}) {
      RunResult run = run_tool(quiet ? std::vector<std::string>{"--force", "--quiet", theme.path()}
                                     : std::vector<std::string>{"--force", theme.path()});
      EXPECT_EQ(run.status, 1) << c.file;
      EXPECT_EQ(run.err, PREFIX + "The generated cache was invalid.\n" + PREFIX + c.explanation +
                             "\n");
      EXPECT_EQ(theme.cache(), "old cache") << c.file;
      // The rejected file stays for inspection until the next build.
      EXPECT_TRUE(path_exists(theme / ".icon-theme.cache")) << c.file;
    }
  }
}

TEST(CacheBuild, ManyInvalidNamesAreCounted) {
  TempTheme theme;
  // Starting at 100 gives every number three digits, so the names sort the same way as text and as
  // numbers, and the expected lines can be built by counting.
  for (int i = 0; i < 25; i++) theme.add("d/bad " + std::to_string(100 + i) + ".svg");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 1);
  std::string expected = PREFIX + "The generated cache was invalid.\n";
  // The first 20 names, 100 to 119, are explained one by one; the other 25 - 20 = 5 are only
  // counted in the last line.
  for (int i = 0; i < 20; i++) {
    std::string name = "bad " + std::to_string(100 + i);
    expected += PREFIX + "icon name \"" + name + "\" (d/" + name + ".svg) holds a space\n";
  }
  EXPECT_EQ(run.err, expected + PREFIX + "... and 5 more\n");
}

TEST(CacheBuild, DirectoryPathOf1024BytesIsExplained) {
  TempTheme theme;
  std::string path;
  while (path.size() < 1024) path += (path.empty() ? "" : "/") + std::string(100, 'd');
  // Ten components with their slashes take 1,009 bytes and the eleventh brings the path to 1,110,
  // so the cut leaves 14 bytes of the last component.
  path.resize(1024);
  // A slash at the end would not belong to the directory's name, which would then be 1,023 bytes
  // long and within the limit.
  ASSERT_NE(path.back(), '/');
  theme.add(path + "/a.png");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, PREFIX + "The generated cache was invalid.\n" + PREFIX + "directory \"" +
                         path.substr(0, 80) + "\"... is 1,024 bytes or longer\n");
}

TEST(CacheBuild, FailedRenameKeepsTheOldCache) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  // A directory in the place of the cache file makes the final rename fail, after the new cache
  // has been written and checked.
  theme.add("icon-theme.cache/old", "in the way");
  RunResult run = run_tool({"--force", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, PREFIX + "Could not rename " + (theme / ".icon-theme.cache") + " to " +
                         (theme / "icon-theme.cache") + ": Is a directory\n");
  // The temporary file is removed after a failed rename, unlike one that was rejected as invalid,
  // which is kept.
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
  EXPECT_EQ(read_file(theme / "icon-theme.cache/old"), "in the way");
}

TEST(CacheBuild, DiskFullWhileWritingKeepsTheOldCache) {
  struct Case {
    int icons;
    // Caps the size of the files the run may write, so that a write fails partway as on a full
    // disk, though with a different system error.
    long limit;
    std::string message;
  } cases[] = {
      // A small cache waits in the stream's buffer: the flush fails.
      {1, 16, PREFIX + "Failed to write cache file: File too large\n"},
      // A large one fills the buffer while the hash table is written.
      {20000, 4096, PREFIX + "Failed to write hash table\n"},
  };
  for (const Case& c : cases) {
    TempTheme theme;
    for (int i = 0; i < c.icons; i++) theme.add("d/icon-" + std::to_string(i) + ".png");
    theme.add("icon-theme.cache", "old cache");
    RunResult run = run_tool({"--force", theme.path()}, run_with_file_size_limit(c.limit));
    EXPECT_EQ(run.status, 1) << c.icons;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(theme.cache(), "old cache");
    EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
  }
}

TEST(CacheBuild, TemporaryFileTakenOverByAnotherRunIsNotInstalled) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace to hold the run";
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("icon-theme.cache", "old cache");
  std::string temporary = theme / ".icon-theme.cache", err = theme.parent() / "err";
  // The second open of the temporary file is the validator's: the run waits
  // there, after writing its file and before checking and renaming it.
  // The leak checker of a sanitizer build cannot run under a tracer.
  pid_t run = start_process({"/usr/bin/strace", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                             "/dev/null", "-P", temporary, "-e",
                             "trace=openat", "-e", "inject=openat:delay_enter=1500000:when=2",
                             VEREZOVIVURAVOD_BINARY, "--force", theme.path()},
                            err);
  struct stat status;
  // Polls every 10 ms for up to 10 seconds. A size above zero shows that the run has created its
  // file and that data has reached it.
  for (int waited = 0; stat(temporary.c_str(), &status) != 0 || status.st_size == 0; waited++) {
    ASSERT_LT(waited, 1000) << "the run never wrote its file";
    usleep(10000);
  }
  // The size can turn positive before the last byte is written. These 0.3 seconds let the run
  // finish and reach the held open, which lasts 1.5 seconds, so the swap below falls inside the
  // delay.
  usleep(300000);
  // What a second run does first: take the temporary file over.
  unlink(temporary.c_str());
  // Creating the file after the unlink puts a different file under the same name. The held run
  // must notice that and report it, not call the empty file an invalid cache.
  write_file(temporary, "");
  EXPECT_EQ(wait_for(run), 1);
  EXPECT_EQ(read_file(err), PREFIX + "Another run replaced " + temporary +
                                " before it could be installed\n");
  EXPECT_EQ(theme.cache(), "old cache");
  // The file under this name now belongs to the other run, so the failing run must leave it alone.
  EXPECT_TRUE(path_exists(temporary));
}

TEST(CacheBuild, TooManyDirectoriesEndWithAClearMessage) {
  TempTheme theme;
  theme.add("icon-theme.cache", "old cache");
  // Directory indices have 16 bits and can name 0 to 65535, so 65,537 directories, each with an
  // icon, are one too many.
  for (int i = 0; i < 65537; i++) theme.add("d/" + std::to_string(i) + "/a.png");
  RunResult run = run_tool({"--force", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, PREFIX + "The theme has more than 65536 directories with icons, more than "
                              "a cache can index\n");
  EXPECT_EQ(theme.cache(), "old cache");
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
}

TEST(CacheBuild, RelativeThemePaths) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  RunResult dot = run_tool({"."}, run_in(theme.path()));
  EXPECT_EQ(dot.status, 0);
  EXPECT_EQ(dot.err, CREATED);

  // A relative path with a trailing slash, resolved from the parent directory. The first run has
  // already installed a cache, hence --force.
  RunResult relative = run_tool({"--force", "theme/"}, run_in(theme.parent().path()));
  EXPECT_EQ(relative.status, 0);
  EXPECT_EQ(relative.err, CREATED);
  EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache"));
}

}  // namespace
