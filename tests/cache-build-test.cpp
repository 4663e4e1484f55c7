// SPDX-License-Identifier: MIT
// Building and installing a cache as a user meets it: the installed file, the
// theme directory's times, what earlier runs left in the way, themes
// without icons, names a cache cannot hold, limits of the format and full
// disks. The install's own steps are tested in process in
// cache-install-test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <iostream>
#include <optional>

#include "cache-reader.h"
#include "cache-validator.h"
#include "run-tool.h"
#include "scratch-disk.h"

namespace {

const std::string INVALID = tool_message("The generated cache was invalid.\n");
const std::string OLD_CACHE = "old cache";

// The line after "The generated cache was invalid.", which names the theme.
std::string names_in(const TempTheme& theme) {
  return tool_message("Names in the theme " + theme.path() + " that a cache cannot hold:\n");
}

TEST(CacheBuild, InstallsAValidCacheAndDatesTheThemeByIt) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, CREATED);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache"));
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
  EXPECT_LE(mtime_of(theme.path()), mtime_of(theme / "icon-theme.cache"));

  RunResult quiet = run_tool({"--force", "--quiet", theme.path()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(CacheBuild, EveryoneWhoCanReadTheThemeCanReadTheCache) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0277}}) {
    const mode_t old_mask = umask(mask);  // the run inherits it
    RunResult run = run_tool({"--force", theme.path()});
    umask(old_mask);
    EXPECT_EQ(run.status, 0);
    struct stat status;
    ASSERT_EQ(stat((theme / "icon-theme.cache").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u) << std::oct << mask;
  }
}

TEST(CacheBuild, TakesOverWhatEarlierRunsLeftInTheWay) {
  for (const char* leftover : {"file", "read-only file", "empty directory"}) {
    TempTheme theme;
    theme.add("16x16/apps/a.png");
    std::string temporary = theme / ".icon-theme.cache";
    if (std::string(leftover) == "empty directory") {
      theme.add_dir(".icon-theme.cache");
    } else {
      theme.add(".icon-theme.cache", "partial");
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
  theme.add("icon-theme.cache", OLD_CACHE);
  give_to_unprivileged(theme.path());
  chmod(theme.path().c_str(), 0555);
  RunResult run = run_tool({"--force", theme.path()}, run_unprivileged());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("Failed to open file " + (theme / ".icon-theme.cache") +
                                  " : Permission denied\n"));
  EXPECT_EQ(theme.cache(), OLD_CACHE);
}

TEST(CacheBuild, ThemeWithoutIconsRemovesBothCacheFiles) {
  TempTheme theme;
  theme.add("README.png");  // files in the theme root are not icons
  theme.add("empty/notes.txt");
  theme.add("icon-theme.cache", OLD_CACHE);
  RunResult run = run_tool({"--force", theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
}

// Nothing is made or removed in a theme without icons and without a cache,
// whatever the run is asked, and its directory keeps its times: the
// modification time is set in the past, where a change cannot leave it.
TEST(CacheBuild, ThemeWithoutIconsOrCacheIsLeftUntouched) {
  struct {
    const char* theme;
    std::function<void(const TempTheme&)> make;
  } cases[] = {
      {"only an index", [](const TempTheme&) {}},
      {"what a scan finds no icon in",
       [](const TempTheme& theme) {
         theme.add("README.png");  // files in the theme root are not icons
         theme.add_link("logo.svg", "README.png");
         theme.add("cursors/left_ptr");
         theme.add_link("cursors/arrow", "left_ptr");
         theme.add("48/apps/a.icon", "[Icon Data]\nDisplayName=A\n");
         theme.add_link("48/apps/gone.png", "missing.png");
         theme.add_dir("48/apps/folder.svg");
         theme.add_link("48/up", "..");
       }},
  };
  for (const auto& c : cases) {
    TempTheme theme;
    c.make(theme);
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, theme.path().c_str(), past, 0), 0);
    const struct stat before = status_of(theme.path());
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--force"}, {"--include-image-data", "--force"}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(theme.path());
      RunResult run = run_tool(arguments);
      EXPECT_EQ(run.status, 0) << c.theme;
      EXPECT_EQ(run.err, "") << c.theme;
    }
    const struct stat after = status_of(theme.path());
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.theme;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.theme;
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << c.theme;
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << c.theme;
    EXPECT_FALSE(path_exists(theme / "icon-theme.cache")) << c.theme;
    EXPECT_FALSE(path_exists(theme / ".icon-theme.cache")) << c.theme;
  }
}

// A directory that cannot be read may hold icons: the run says so, as for a
// theme with icons.
TEST(CacheBuild, ThemeWithoutIconsButAnUnreadableDirectoryFails) {
  TempTheme theme;
  theme.add("16/a.icon");
  theme.add_dir("32");
  chmod((theme / "32").c_str(), 0);
  give_to_unprivileged(theme.parent().path());
  RunResult run = run_tool({theme.path()}, run_unprivileged());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("Could not read " + (theme / "32") + ": Permission denied\n") +
                         tool_message("No new cache was installed for " + theme.path() + "\n"));
}

// Icons that only links lead to still make a theme with icons.
TEST(CacheBuild, IconsReachedThroughLinksAreBuiltIntoANewCache) {
  struct {
    const char* theme;
    std::function<void(const TempTheme&)> make;
  } cases[] = {
      {"an image linked to a file in the root",
       [](const TempTheme& theme) {
         theme.add("README.png");
         theme.add_link("48/apps/a.png", "../../README.png");
       }},
      {"a directory linked out of the theme",
       [](const TempTheme& theme) {
         write_file(theme.parent() / "elsewhere/a.svg");
         theme.add_link("48", "../elsewhere");
       }},
      {"after a directory without icons",
       [](const TempTheme& theme) {
         theme.add("cursors/left_ptr");
         theme.add("scalable/apps/a.svg");
       }},
  };
  for (const auto& c : cases) {
    TempTheme theme;
    c.make(theme);
    RunResult run = run_tool({theme.path()});
    EXPECT_EQ(run.status, 0) << c.theme;
    EXPECT_EQ(run.err, CREATED) << c.theme;
    EXPECT_EQ(read_cache(theme.cache()).icons.count("a"), 1u) << c.theme;
  }
}

// A path of exactly length bytes below the theme, in components the system
// allows.
std::string path_of_length(size_t length) {
  std::string path;
  while (length - path.size() > 101) path += std::string(100, 'x') + "/";
  return path + std::string(length - path.size(), 'y');
}

// A theme of d/x.png and one file whose name, directory path or display name
// a cache cannot hold.
struct InvalidNameCase {
  std::string file, contents;
  std::string path;  // where the error is told, below the theme
  std::string error;
  // What a build that skips the error keeps of d/x.icon; none for a case
  // without it.
  std::optional<std::string> kept_icon_file = std::nullopt;
};

std::vector<InvalidNameCase> invalid_name_cases() {
  const std::string long_name(1100, 'n');
  const std::string long_path = path_of_length(1024);
  // Errors are told as --check tells them: the path (its control characters
  // as \xHH), then what is wrong.
  return {
      {"d/with space.png", "", "d/with space.png", "icon name \"with space\" holds a space"},
      {"d/caf\xc3\xa9.svg", "", "d/caf\xc3\xa9.svg",
       "icon name \"caf\\xc3\\xa9\" holds a byte outside ASCII"},
      {"d/\xff\xfe.png", "", "d/\xff\xfe.png",
       "icon name \"\\xff\\xfe\" holds a byte outside ASCII"},
      {"d/tab\t.xpm", "", "d/tab\\x09.xpm", "icon name \"tab\\x09\" holds a control character"},
      {"d/new\nline.png", "", "d/new\\x0aline.png",
       "icon name \"new\\x0aline\" holds a control character"},
      {"d/\x7f.png", "", "d/\\x7f.png", "icon name \"\\x7f\" holds a control character"},
      // The name x is in d too.
      {"my apps/x.svg", "", "my apps", "directory path \"my apps\" holds a space"},
      // Directories that come before d in the cache's list.
      {"\x01/a.png", "", "\\x01", "directory path \"\\x01\" holds a control character"},
      {"bad\x1b[31m/a.png", "", "bad\\x1b[31m",
       "directory path \"bad\\x1b[31m\" holds a control character"},
      {"d/\xc3\x28/a.png", "", "d/\xc3\x28",
       "directory path \"d/\\xc3(\" holds a byte outside ASCII"},
      {long_path + "/a.png", "", long_path,
       "directory path \"" + long_path.substr(0, 80) + "\"... is 1,024 bytes or longer"},
      {"d/x.icon", "[Icon Data]\nDisplayName=x\nDisplayName[d\xc3\xa9]=y\nDisplayName[de]=z\n",
       "d/x.icon", "language tag \"d\\xc3\\xa9\" holds a byte outside ASCII",
       "[Icon Data]\nDisplayName=x\nDisplayName[de]=z\n"},
      {"d/x.icon", "[Icon Data]\nDisplayName=" + long_name + "\n", "d/x.icon",
       "display name \"" + long_name.substr(0, 80) + "\"... is 1,024 bytes or longer",
       "[Icon Data]\n"},
  };
}

TEST(CacheBuild, NamesACacheCannotHoldKeepTheOldCacheAndAreExplained) {
  for (const InvalidNameCase& c : invalid_name_cases()) {
    SCOPED_TRACE(c.file);
    TempTheme theme;
    theme.add("d/x.png");
    theme.add(c.file, c.contents);
    theme.add("icon-theme.cache", OLD_CACHE);
    const std::string line = tool_message(theme / c.path + ": error: " + c.error + "\n");
    for (bool quiet : {false, true}) {
      RunResult run = run_tool(quiet ? std::vector<std::string>{"--force", "--quiet", theme.path()}
                                     : std::vector<std::string>{"--force", theme.path()});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, INVALID + names_in(theme) + line);
      EXPECT_EQ(theme.cache(), OLD_CACHE);
      // The rejected file stays for inspection until the next build.
      EXPECT_TRUE(path_exists(theme / ".icon-theme.cache"));
    }
    // --check tells the same error, and no other once the index lists d.
    theme.add("index.theme", theme_index({"d"}));
    RunResult check = run_tool({"--check", "--quiet", theme.path()});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, theme / c.path + ": error: " + c.error + "\n");
  }
}

// With --skip-invalid-names the build leaves each of them out, warns of it
// as --check tells the error, and installs the cache of everything else:
// the same cache as that of the theme without them.
TEST(CacheBuild, NamesACacheCannotHoldAreLeftOutOnRequest) {
  for (const InvalidNameCase& c : invalid_name_cases()) {
    SCOPED_TRACE(c.file);
    TempTheme theme, without;
    for (const TempTheme* t : {&theme, &without}) t->add("d/x.png");
    theme.add(c.file, c.contents);
    if (c.kept_icon_file) without.add("d/x.icon", *c.kept_icon_file);
    theme.add("icon-theme.cache", OLD_CACHE);
    RunResult run = run_tool({"--force", "--quiet", "--skip-invalid-names", theme.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, tool_message(theme / c.path + ": warning: " + c.error +
                                    "; the cache leaves it out\n"));
    EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
    EXPECT_EQ(theme.cache(), build(without));
    EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache"));
  }
}

TEST(CacheBuild, ManyInvalidNamesAreCounted) {
  TempTheme theme;
  for (int i = 0; i < 25; i++) theme.add("d/bad " + std::to_string(100 + i) + ".svg");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 1);
  std::string expected = INVALID + names_in(theme);
  for (int i = 0; i < 20; i++) {
    std::string name = "bad " + std::to_string(100 + i);
    expected += tool_message(theme / ("d/" + name + ".svg") + ": error: icon name \"" + name +
                             "\" holds a space\n");
  }
  EXPECT_EQ(run.err, expected + tool_message("... and 5 more\n"));
}

TEST(CacheBuild, DirectoryPathOf1023BytesIsStored) {
  TempTheme theme;
  const std::string longest = path_of_length(1023);
  theme.add(longest + "/a.png");
  RunResult run = run_tool({theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, CREATED);
  EXPECT_EQ(read_cache(theme.cache()).directories, std::vector<std::string>{longest});
}

// Each message names the file and the system's reason.
TEST(CacheBuild, DiskFullWhileWritingKeepsTheOldCache) {
  struct Case {
    const char* disk;
    int icons;
    long file_size_limit;  // 0 for the small disk
    std::string message, reason;
  } cases[] = {
      // A small cache waits in the stream's buffer: the flush fails.
      {"file size limit", 1, 16, "Failed to write cache file: File too large\n", "File too large"},
      // A large one fills the buffer while the hash table is written.
      {"file size limit", 20000, 4096, "Failed to write hash table\n", "File too large"},
      {"small disk", 8000, 0, "Failed to write hash table\n", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disk) + ", " + std::to_string(c.icons) + " icons");
    std::optional<TempTheme> anywhere;
    std::optional<ScratchDisk> disk;
    std::string path;
    if (c.file_size_limit) {
      path = anywhere.emplace().path();
    } else {
      if (!disk.emplace(DiskKind::small_tmpfs).mounted()) {
        std::cout << "skipped: " << disk->why_not() << "\n";
        continue;
      }
      path = disk->path() + "/theme";
      write_file(path + "/index.theme", "[Icon Theme]\n");
    }
    for (int i = 0; i < c.icons; i++) write_file(path + "/d/icon-" + std::to_string(i) + ".png");
    write_file(path + "/icon-theme.cache", OLD_CACHE);
    RunResult run = run_tool({"--force", path}, run_with_file_size_limit(c.file_size_limit));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, tool_message(c.message) + tool_message("Could not write " + path +
                                                              "/.icon-theme.cache: " + c.reason +
                                                              "\n"));
    EXPECT_EQ(read_file(path + "/icon-theme.cache"), OLD_CACHE);
    EXPECT_FALSE(path_exists(path + "/.icon-theme.cache"));
  }
}

TEST(CacheBuild, TooManyDirectoriesEndWithAClearMessage) {
  TempTheme theme;
  theme.add("icon-theme.cache", OLD_CACHE);
  for (int i = 0; i < 65537; i++) theme.add("d/" + std::to_string(i) + "/a.png");
  RunResult run = run_tool({"--force", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("The theme has more than 65536 directories with icons, more "
                                  "than a cache can index\n") +
                         tool_message("No new cache was installed for " + theme.path() + "\n"));
  EXPECT_EQ(theme.cache(), OLD_CACHE);
  EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
  // --check tells it before a build fails, and no other once the index lists
  // a directory.
  theme.add("index.theme", theme_index({"d/0"}));
  RunResult check = run_tool({"--check", "--quiet", theme.path()});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, theme.path() + ": error: has 65537 directories with icons, more than the "
                                      "65536 a cache can index\n");
}

TEST(CacheBuild, RelativeThemePaths) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  RunResult dot = run_tool({"."}, run_in(theme.path()));
  EXPECT_EQ(dot.status, 0);
  EXPECT_EQ(dot.err, CREATED);

  RunResult relative = run_tool({"--force", "theme/"}, run_in(theme.parent().path()));
  EXPECT_EQ(relative.status, 0);
  EXPECT_EQ(relative.err, CREATED);
  EXPECT_TRUE(verify_cache_file(theme / "icon-theme.cache"));
}

}  // namespace
