// SPDX-License-Identifier: MIT
// The run sequence as a user meets it: modes, early stops, messages and exit
// statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "run-tool.h"

namespace {

TEST(CommandLine, ProgramNameAloneDoesNothing) {
  TempTheme theme;
  RunResult run = run_tool({}, run_in(theme.path()));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
}

TEST(CommandLine, HelpListsTheOptionsInOrder) {
  RunResult run = run_tool({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("ICONPATH"), std::string::npos);
  const char* lines[] = {"-f, --force                  Overwrite an existing cache, even if up to date",
                         "-t, --ignore-theme-index     Don’t check for the existence of index.theme",
                         "-i, --index-only             Don’t include image data in the cache",
                         "--include-image-data         Include image data in the cache",
                         "-c, --source=NAME            Output a C header file",
                         "-q, --quiet                  Turn off verbose output",
                         "-v, --validate               Validate existing icon cache"};
  size_t position = 0;
  for (const char* line : lines) {
    size_t found = run.out.find(line, position);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.out;
    position = found;
  }
}

TEST(CommandLine, MissingThemeIndexStopsTheBuild) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  std::string expected = tool_message("No theme index file in “" + theme.path() +
                                      "”.\nIf you really want to create an icon cache here, use "
                                      "--ignore-theme-index.\n");
  unlink((theme / "index.theme").c_str());
  for (auto quiet : {false, true}) {
    RunResult run = run_tool(quiet ? std::vector<std::string>{"--quiet", theme.path()}
                                   : std::vector<std::string>{theme.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, expected);
  }
  // An index that is a directory counts as missing.
  theme.add_dir("index.theme");
  EXPECT_EQ(run_tool({theme.path()}).err, expected);
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));

  RunResult ignored = run_tool({"--ignore-theme-index", theme.path()});
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.err, tool_message("Cache file created successfully.\n"));
}

TEST(CommandLine, ThemeIndexMayBeALinkToAFile) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("real-index", "[Icon Theme]\n");
  unlink((theme / "index.theme").c_str());
  theme.add_link("index.theme", "real-index");
  EXPECT_EQ(run_tool({theme.path()}).status, 0);
}

TEST(CommandLine, MessagesAreConvertedToTheLocaleCharset) {
  TempTheme theme;
  unlink((theme / "index.theme").c_str());
  RunResult run = run_tool({theme.path()}, run_with("LC_ALL=C"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("No theme index file in ?" + theme.path() +
                                  "?.\nIf you really want to create an icon cache here, use "
                                  "--ignore-theme-index.\n"));
}

TEST(CommandLine, WithoutThemePath) {
  TempTheme theme;  // the working directory, which holds an index.theme
  RunOptions here = run_in(theme.path());
  RunResult index = run_tool({"--quiet"}, here);
  EXPECT_EQ(index.status, 1);
  EXPECT_EQ(index.err, tool_message("No theme index file.\n"));

  RunResult validate = run_tool({"--validate"}, here);
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.err, tool_message("File not found: \n"));

  RunResult build = run_tool({"--ignore-theme-index"}, here);
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.err, tool_message("Failed to open file  : No such file or directory\n"));
}

TEST(CommandLine, MalformedCommandLineTakesTheFirstWordAsThemePath) {
  TempTheme theme;
  RunResult run = run_tool({"--no-such-option", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("No theme index file in “--no-such-option”.\nIf you really want "
                                  "to create an icon cache here, use --ignore-theme-index.\n"));
}

TEST(CommandLine, UpToDateCacheIsLeftAlone) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).status, 0);
  EXPECT_EQ(mtime_of(theme.path()), mtime_of(theme / "icon-theme.cache"));

  RunResult again = run_tool({"--source", "cache", theme.path()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");

  RunResult forced = run_tool({"--force", theme.path()});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, tool_message("Cache file created successfully.\n"));
}

TEST(CommandLine, OneNewerEntryMakesTheCacheOutOfDate) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).status, 0);
  time_t cache_time = mtime_of(theme / "icon-theme.cache");
  // Same second: still current.
  set_mtime(theme / "16x16/apps/a.png", cache_time);
  EXPECT_EQ(run_tool({theme.path()}).err, "");
  set_mtime(theme / "16x16/apps/a.png", cache_time + 1);
  EXPECT_EQ(run_tool({theme.path()}).err, tool_message("Cache file created successfully.\n"));
}

TEST(CommandLine, LeftoverTemporaryFileNewerThanTheCacheMakesItOutOfDate) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).status, 0);
  time_t cache_time = mtime_of(theme / "icon-theme.cache");
  theme.add(".icon-theme.cache", "junk");
  set_mtime(theme / ".icon-theme.cache", cache_time + 5);
  EXPECT_EQ(run_tool({theme.path()}).err, tool_message("Cache file created successfully.\n"));
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
}

TEST(CommandLine, EntryWhoseStatusCannotBeReadDoesNotMakeTheCacheOutOfDate) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("locked/later.png");
  give_to_unprivileged(theme.path());
  RunOptions unprivileged = run_unprivileged();
  ASSERT_EQ(run_tool({theme.path()}, unprivileged).status, 0);
  time_t cache_time = mtime_of(theme / "icon-theme.cache");
  set_mtime(theme / "locked/later.png", cache_time + 100);
  // Readable but not searchable: the walk lists the name and cannot read its status.
  chmod((theme / "locked").c_str(), 0644);
  set_mtime(theme / "locked", cache_time);
  set_mtime(theme.path(), cache_time);
  RunResult run = run_tool({theme.path()}, unprivileged);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(ValidateMode, JudgesTheInstalledCache) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({theme.path()}).status, 0);
  std::string cache_path = theme / "icon-theme.cache";

  RunResult valid = run_tool({"--validate", theme.path()});
  EXPECT_EQ(valid.status, 0);
  EXPECT_EQ(valid.err, "");
  EXPECT_EQ(valid.out, "");

  // A link to a valid cache is valid.
  std::string cache = theme.cache();
  write_file(theme / "real.cache", cache);
  unlink(cache_path.c_str());
  theme.add_link("icon-theme.cache", "real.cache");
  EXPECT_EQ(run_tool({"-v", theme.path()}).status, 0);

  write_file(theme / "real.cache", cache.substr(0, 11));
  RunResult invalid = run_tool({"--validate", theme.path()});
  EXPECT_EQ(invalid.status, 1);
  // The second line tells the first check that failed (the checks are
  // tested on their own with the validator).
  EXPECT_EQ(invalid.err, tool_message("Not a valid icon cache: " + cache_path + "\n") +
                             tool_message("At byte offset 8: the header's directory list offset "
                                          "lies beyond the end of the file of 11 bytes\n"));
  RunResult quiet = run_tool({"--validate", "--quiet", theme.path()});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
}

TEST(ValidateMode, CacheThatIsNotARegularFileIsNotFound) {
  TempTheme theme;
  std::string cache_path = theme / "icon-theme.cache";
  RunResult missing = run_tool({"--validate", theme.path()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, tool_message("File not found: " + cache_path + "\n"));

  theme.add_dir("icon-theme.cache");
  RunResult directory = run_tool({"--validate", theme.path()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, tool_message("File not found: " + cache_path + "\n"));
  RunResult quiet = run_tool({"--validate", "-q", theme.path()});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
