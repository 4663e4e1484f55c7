// SPDX-License-Identifier: MIT
// The run sequence as a user meets it: modes, early stops, messages and exit
// statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "cache-validator.h"
#include "locales.h"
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
  EXPECT_NE(run.out.find("verezovivuravod [OPTION…] ICONPATH…"), std::string::npos);
  const char* lines[] = {"-f, --force                  Overwrite an existing cache, even if up to date",
                         "-t, --ignore-theme-index     Don’t check for the existence of index.theme",
                         "-i, --index-only             Don’t include image data in the cache",
                         "--include-image-data         Include image data in the cache",
                         "-c, --source=NAME            Output a C header file",
                         "-q, --quiet                  Turn off verbose output",
                         "-v, --validate               Validate existing icon cache",
                         "--version                    Show the version"};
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
  std::string expected = tool_message(no_theme_index(theme.path()));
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
  EXPECT_EQ(ignored.err, CREATED);
}

// A path where nothing is gets one message that says so, whatever the
// options: no option makes a theme of it.
TEST(CommandLine, MissingDirectoryIsToldOnce) {
  TempDir dir;
  write_file(dir / "file");
  for (const std::string& missing : {dir / "no-such-theme", dir / "file/theme"}) {
    for (auto options :
         {std::vector<std::string>{}, std::vector<std::string>{"--ignore-theme-index"},
          std::vector<std::string>{"--force", "--quiet"}}) {
      SCOPED_TRACE(missing + " " + testing::PrintToString(options));
      options.push_back(missing);
      RunResult run = run_tool(options);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, tool_message("The directory " + missing + " does not exist\n"));
    }
  }
  EXPECT_FALSE(path_exists(dir / "no-such-theme"));
}

TEST(CommandLine, ThemeIndexMayBeALinkToAFile) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("real-index", "[Icon Theme]\n");
  unlink((theme / "index.theme").c_str());
  theme.add_link("index.theme", "real-index");
  EXPECT_EQ(run_tool({theme.path()}).status, 0);
}

// Converted to a locale's set, a message keeps every byte it can show and
// its line ends; bytes that are not UTF-8 (a file name in ISO-8859-1) are
// escaped, typographic quotes that the set cannot hold become ASCII ones,
// other characters it cannot hold "?".
TEST(CommandLine, MessagesAreConvertedToTheLocaleCharset) {
  TempDir dir, locales;
  const std::string latin1 = dir / "caf\xe9", utf8 = dir / "caf\xc3\xa9";
  make_dirs(latin1);
  make_dirs(utf8);
  auto no_index = [](const std::string& shown, const char* open, const char* close) {
    return tool_message(std::string("No theme index file in ") + open + shown + close +
                            ".\nIf you really want to create an icon cache here, use "
                            "--ignore-theme-index.\n",
                        shown);
  };
  std::optional<RunOptions> iso_8859_1 = run_in_locale(locales, "en_US", "ISO-8859-1");
  struct {
    const char* locale;
    std::optional<RunOptions> options;
    std::string err;
  } cases[] = {
      {"C", run_with("LC_ALL=C"),
       no_index(dir / "caf\\xe9", "\"", "\"") + no_index(dir / "caf?", "\"", "\"")},
      {"ISO-8859-1", iso_8859_1,
       no_index(dir / "caf\\xe9", "\"", "\"") + no_index(dir / "caf\xe9", "\"", "\"")},
      // Unchanged, whatever it holds.
      {"C.UTF-8", run_with("LC_ALL=C.UTF-8"),
       no_index(latin1, "“", "”") + no_index(utf8, "“", "”")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    if (!c.options) {
      std::cout << "skipped: no ISO-8859-1 locale, and localedef cannot make one\n";
      continue;
    }
    RunResult run = run_tool({latin1, utf8}, *c.options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// Where the locale's set has no typographic apostrophe or ellipsis, the
// help shows their ASCII forms rather than "?".
TEST(CommandLine, HelpInAnAsciiLocaleShowsAsciiForms) {
  RunResult run = run_tool({"--help"}, run_with("LC_ALL=C"));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("verezovivuravod [OPTION...] ICONPATH..."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Don't check for the existence of index.theme"), std::string::npos);
  EXPECT_EQ(run.out.find('?'), std::string::npos);
}

// The paths of every entry below root, the root included.
std::vector<std::string> entries_below(const std::string& root) {
  std::vector<std::string> entries = {root};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    entries.push_back(entry.path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

constexpr time_t PAST = 1000000000;

// Gives each entry one past second as its access and modification time: a
// run that reads an entry then changes its access time, one that writes
// changes its modification time.
void age(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) set_mtime(entry, PAST);
}

// The entries whose times are no longer the ones age gave them, found by
// their status alone, which reads nothing.
std::vector<std::string> touched(const std::vector<std::string>& entries) {
  std::vector<std::string> changed;
  for (const std::string& entry : entries) {
    struct stat status;
    if (stat(entry.c_str(), &status) != 0 || status.st_atime != PAST || status.st_mtime != PAST)
      changed.push_back(entry);
  }
  return changed;
}

const std::string SEE_HELP =
    tool_message("Run “verezovivuravod --help” to see the options.\n");

std::string not_an_identifier(const std::string& name) {
  return tool_message("--source needs a C identifier (a letter or “_”, then letters, digits or "
                      "“_”), not “" +
                      name + "”\n");
}

// A command line that cannot be run is refused before anything is read or
// written, whatever its options would have done.
TEST(CommandLine, RefusedCommandLinesTouchNothing) {
  TempTheme theme, other;
  theme.add("16x16/apps/a.png");  // out of date: any build would write
  const std::string t = theme.path();
  const std::string missing = tool_message("Missing ICONPATH, the directory of the icon theme\n");
  struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{t, "--validat"}, tool_message("Unknown option --validat\n")},
      {{"--validat", t}, tool_message("Unknown option --validat\n")},
      {{t, "-v", "-x"}, tool_message("Unknown option -x\n")},
      {{t, "--sourc=foo"}, tool_message("Unknown option --sourc=foo\n")},
      {{"--frce", t}, tool_message("Unknown option --frce\n")},
      {{t, "--source"}, tool_message("Missing argument for --source\n")},
      {{"-v"}, missing},
      {{"-t"}, missing},
      {{"--force", "--quiet", "--"}, missing},
      {{"--source", "c", t, other.path()},
       tool_message("--source prints the cache of one theme, not of 2\n")},
      {{"--prune", "-t", t},
       tool_message(
           "--prune acts where index.theme is missing, so it takes no --ignore-theme-index\n")},
      {{"--validate", "--root", "/", t},
       tool_message("--validate reads the file it is given, so it takes no --root\n")},
      // The name goes into the C text as it is: only an identifier may.
      {{"-c", "x[] = {0}; int main(void){ return system(\"id\"); } static const guint8 y", t},
       not_an_identifier("x[] = {0}; int main(void){ return system(\"id\"); } static const "
                         "guint8 y")},
      {{"-c", "x\n#include <stdlib.h>", t}, not_an_identifier("x\n#include <stdlib.h>")},
      {{"-c", "", t}, not_an_identifier("")},
      {{"-c", "9lives", t}, not_an_identifier("9lives")},
      {{"-c", "caché", t}, not_an_identifier("caché")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    std::vector<std::string> entries = entries_below(theme.parent().path());
    const std::vector<std::string> others = entries_below(other.parent().path());
    entries.insert(entries.end(), others.begin(), others.end());
    age(entries);
    RunResult run = run_tool(c.arguments, run_in(theme.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + SEE_HELP);
    EXPECT_EQ(touched(entries), std::vector<std::string>{});
    EXPECT_EQ(entries_below(theme.parent().path()).size() + others.size(), entries.size());
  }
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
}

TEST(CommandLine, VersionIsPrintedAndNothingElseIsDone) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  for (auto arguments : {std::vector<std::string>{"--version"},
                         std::vector<std::string>{"--version", "--force", theme.path()}}) {
    RunResult run = run_tool(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "verezovivuravod 1.0.0\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  const std::string dashed = theme.parent() / "-theme";
  std::filesystem::rename(theme.path(), dashed);
  RunResult run = run_tool({"--", "-theme"}, run_in(theme.parent().path()));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, CREATED);
  EXPECT_TRUE(path_exists(dashed + "/icon-theme.cache"));
}

// Each theme is a run of its own, in the order given; the status is 1 when
// any of them failed, and each message names its theme.
TEST(CommandLine, SeveralThemesAreRunInTurn) {
  TempTheme good, unindexed, invalid;
  for (const TempTheme* theme : {&good, &unindexed, &invalid}) theme->add("16x16/apps/a.png");
  unlink((unindexed / "index.theme").c_str());
  invalid.add("16x16/apps/my clock.png");
  auto named = [](const TempTheme& theme, const std::string& text) {
    return tool_message(text, theme.path());
  };
  const std::string created = "Cache file created successfully.\n";
  const std::string no_index = no_theme_index(unindexed.path());
  struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"--force", good.path(), unindexed.path()}, 1,
       named(good, created) + named(unindexed, no_index)},
      {{"--force", unindexed.path(), good.path(), invalid.path()}, 1,
       named(unindexed, no_index) + named(good, created) +
           named(invalid, "The generated cache was invalid.\n") +
           named(invalid, "Names in the theme " + invalid.path() + " that a cache cannot hold:\n") +
           named(invalid, invalid / "16x16/apps/my clock.png" +
                              ": error: icon name \"my clock\" holds a space\n")},
      {{"--force", "--quiet", good.path(), good.path()}, 0, ""},
      {{"--validate", good.path(), unindexed.path()}, 1,
       named(unindexed, "File not found: " + (unindexed / "icon-theme.cache") + "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    RunResult run = run_tool(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(verify_cache_file(good / "icon-theme.cache"));
    EXPECT_FALSE(path_exists(unindexed / "icon-theme.cache"));
    EXPECT_FALSE(path_exists(invalid / "icon-theme.cache"));
  }
}

// A system's themes in one call, as a package hook runs them, a few of them
// at once: each theme's messages come out together and in the themes'
// order, a failing theme in the middle stops no other, a theme named twice
// is built once and then found current, and each cache holds the bytes a
// run of that theme alone writes.
TEST(CommandLine, ManyThemesReportInTheirOrder) {
  for (const char* jobs : {"1", "8"}) {
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", round " + std::to_string(round));
      std::vector<std::unique_ptr<TempTheme>> themes;
      for (int i = 0; i < 9; i++) {
        themes.push_back(std::make_unique<TempTheme>());
        for (int icon = 0; icon <= i; icon++)
          themes[i]->add("16x16/apps/t" + std::to_string(i) + "-" + std::to_string(icon) + ".png");
      }
      const TempTheme& invalid = *themes[3];
      invalid.add("16x16/apps/my clock.png");
      const TempTheme& gone = *themes[6];
      unlink((gone / "index.theme").c_str());
      std::filesystem::remove_all(gone / "16x16");
      gone.add("icon-theme.cache", "old");
      std::vector<std::string> arguments = {"--prune", "-j", jobs, "--"};
      std::string expected;
      for (const auto& theme : themes) {
        arguments.push_back(theme->path());
        if (theme.get() == &invalid)
          expected += tool_message("The generated cache was invalid.\n"
                                   "Names in the theme " + invalid.path() +
                                       " that a cache cannot hold:\n" +
                                       (invalid / "16x16/apps/my clock.png") +
                                       ": error: icon name \"my clock\" holds a space\n",
                                   invalid.path());
        else if (theme.get() == &gone)
          expected += tool_message("No theme index file in " + gone.path() +
                                       ": removed its cache, then the directory, left empty\n",
                                   gone.path());
        else
          expected += tool_message("Cache file created successfully.\n", theme->path());
      }
      arguments.push_back(themes[0]->path());  // current by then: nothing to say
      RunResult run = run_tool(arguments);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, expected);
      EXPECT_FALSE(path_exists(gone.path()));
      EXPECT_FALSE(path_exists(invalid / "icon-theme.cache"));
      for (const auto& theme : themes) {
        if (theme.get() == &gone || theme.get() == &invalid) continue;
        const std::string together = theme->cache();
        EXPECT_EQ(build(*theme, {"-j", jobs}), together) << theme->path();
      }
    }
  }
}

TEST(CommandLine, ThreadCountFromTheOptionOrTheEnvironment) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("32x32/apps/a.svg");
  const std::string expected = build(theme);
  struct {
    std::vector<std::string> options;
    RunOptions run;
    std::string refusal;  // "" for a run that builds
  } cases[] = {
      {{"-j", "1"}, {}, ""},
      {{"--jobs=3"}, {}, ""},
      {{}, run_with("VEREZOVIVURAVOD_JOBS=2"), ""},
      // The option wins over the environment.
      {{"-j", "2"}, run_with("VEREZOVIVURAVOD_JOBS=junk"), ""},
      {{"-j", "1024"}, {}, ""},
      {{"-j", "0"}, {}, "--jobs needs a number of threads from 1 to 1024, not “0”\n"},
      {{"-j", "1025"}, {}, "--jobs needs a number of threads from 1 to 1024, not “1025”\n"},
      {{"-j", "100000"}, {}, "--jobs needs a number of threads from 1 to 1024, not “100000”\n"},
      {{"--jobs=-1"}, {}, "--jobs needs a number of threads from 1 to 1024, not “-1”\n"},
      {{"-j", "many"}, {}, "--jobs needs a number of threads from 1 to 1024, not “many”\n"},
      {{}, run_with("VEREZOVIVURAVOD_JOBS=0"),
       "VEREZOVIVURAVOD_JOBS=0 is not a number of threads from 1 to 1024\n"},
      {{}, run_with("VEREZOVIVURAVOD_JOBS=4x"),
       "VEREZOVIVURAVOD_JOBS=4x is not a number of threads from 1 to 1024\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " +
                 testing::PrintToString(c.run.environment));
    std::vector<std::string> arguments = c.options;
    arguments.push_back("--force");
    arguments.push_back(theme.path());
    write_file(theme / "icon-theme.cache", "old cache");
    RunResult run = run_tool(arguments, c.run);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, CREATED);
      EXPECT_EQ(theme.cache(), expected);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, tool_message(c.refusal) + SEE_HELP);
      EXPECT_EQ(theme.cache(), "old cache");
    }
  }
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

// What --validate says of a file it refuses: the field at fault, where it
// stands and what it holds; for a file it cannot read, the system's reason.
// A path that names a file is validated itself, such as the temporary file
// that a refused build leaves.
TEST(ValidateMode, SaysWhereAFileIsAtFaultOrWhyItCannotBeRead) {
  TempTheme good, refused;
  good.add("16x16/apps/a.png");
  ASSERT_EQ(run_tool({good.path()}).status, 0);
  const std::string cache = good.cache();
  refused.add("16x16/apps/my clock.png");
  ASSERT_EQ(run_tool({refused.path()}).status, 1);
  const std::string leftover = refused / ".icon-theme.cache";
  const size_t name = read_file(leftover).find("my clock");
  ASSERT_NE(name, std::string::npos);

  std::string bad_offset = cache;
  bad_offset.replace(8, 4, std::string("\x7f\x00\x01\x20", 4));
  write_file(good.parent() / "bad-offset.cache", bad_offset);
  write_file(good.parent() / "unreadable.cache", cache);
  chmod((good.parent() / "unreadable.cache").c_str(), 0);
  auto refusal = [](const std::string& path, const std::string& why) {
    return tool_message("Not a valid icon cache: " + path + "\n") + tool_message(why + "\n");
  };
  struct {
    std::string path;
    int status;
    std::string err;
  } cases[] = {
      {good / "icon-theme.cache", 0, ""},
      {good.parent() / "bad-offset.cache", 1,
       refusal(good.parent() / "bad-offset.cache",
               "At byte offset 8: the header's directory list offset 2130706720 leads outside "
               "the file of " + std::to_string(cache.size()) + " bytes")},
      {good.parent() / "unreadable.cache", 1,
       refusal(good.parent() / "unreadable.cache",
               "Failed to open file “" + (good.parent() / "unreadable.cache") +
                   "”: open() failed: Permission denied")},
      {leftover, 1,
       refusal(leftover, "At byte offset " + std::to_string(name + 2) + ": the icon name at " +
                             std::to_string(name) +
                             " holds the byte 0x20, which is not graphic ASCII")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult run = run_tool({"--validate", c.path}, run_unprivileged());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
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
