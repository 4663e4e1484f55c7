// SPDX-License-Identifier: MIT
// --check as a theme's author meets it: one line per finding in the form
// compilers use, sorted by path, a summary per theme, status 1 for errors,
// and nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "images.h"
#include "run-tool.h"

namespace {

namespace fs = std::filesystem;

// A theme whose one directory d is listed in its index, as a theme's should
// be; each case adds what it is about.
struct CheckedTheme : TempTheme {
  CheckedTheme() {
    add("index.theme", "[Icon Theme]\nName=Test\nDirectories=d\n");
    add("d/fine.png");
  }
};

TEST(ThemeCheck, EachFindingIsOneLine) {
  const std::string long_name(1100, 'n');
  struct Case {
    const char* what;
    std::function<void(const CheckedTheme&)> make;
    std::string path;  // below the theme
    const char* kind;  // "error" or "warning"
    std::string text;
    bool unprivileged = false;
  };
  const Case cases[] = {
      {"icon name", [](const CheckedTheme& t) { t.add("d/my clock.svg"); }, "d/my clock.svg",
       "error", "icon name \"my clock\" holds a space"},
      {"directory path",
       [](const CheckedTheme& t) {
         t.add("index.theme", "[Icon Theme]\nDirectories=d,caf\xc3\xa9\n");
         t.add("caf\xc3\xa9/a.png");
       },
       "caf\xc3\xa9", "error", "directory path \"caf\\xc3\\xa9\" holds a byte outside ASCII"},
      {"language tag",
       [](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nDisplayName[d\xc3\xa9]=x\n");
       },
       "d/fine.icon", "error", "language tag \"d\\xc3\\xa9\" holds a byte outside ASCII"},
      {"display name",
       [&](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nDisplayName=" + long_name + "\n");
       },
       "d/fine.icon", "error",
       "display name \"" + long_name.substr(0, 80) + "\"... is 1,024 bytes or longer"},
      {"linked .icon files with other data",
       [](const CheckedTheme& t) {
         t.add_link_conflict("d", ".icon", "[Icon Data]\nDisplayName=n\n");
       },
       "d/x/a.icon", "error",
       "leads through its links to THEME/d/w/b.icon, which another path shares other data with: "
       "a build stops here"},
      {".icon that does not parse", [](const CheckedTheme& t) { t.add("d/fine.icon", "junk\n"); },
       "d/fine.icon", "warning",
       "cannot be read as a key file, so none of it is used: Key file contains line “junk” "
       "which is not a key-value pair, group, or comment"},
      {"rectangle",
       [](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nEmbeddedTextRectangle=1,2,3\n");
       },
       "d/fine.icon", "warning",
       "EmbeddedTextRectangle \"1,2,3\" is not four numbers; it is ignored"},
      {"attach point",
       [](const CheckedTheme& t) { t.add("d/fine.icon", "[Icon Data]\nAttachPoints=1,2|3\n"); },
       "d/fine.icon", "warning", "attach point \"3\" has no comma; it counts as 0,0"},
      {"display name not UTF-8",
       [](const CheckedTheme& t) {
         t.add("d/fine.icon", "[Icon Data]\nDisplayName[fr]=caf\xe9\n");
       },
       "d/fine.icon", "warning", "DisplayName[fr] is not UTF-8; it is left out"},
      {"dangling link", [](const CheckedTheme& t) { t.add_link("d/gone.png", "nothing.png"); },
       "d/gone.png", "warning", "is a dangling link: it leads to nothing"},
      {"link loop", [](const CheckedTheme& t) { t.add_link("d/loop.png", "loop.png"); },
       "d/loop.png", "warning", "is a link loop: its links never end"},
      {"link out of the theme",
       [](const CheckedTheme& t) {
         write_file(t.parent() / "elsewhere.png");
         t.add_link("d/out.png", "../../elsewhere.png");
       },
       "d/out.png", "warning", "leads to PARENT/elsewhere.png, outside the theme"},
      {"directory link back into its own path",
       [](const CheckedTheme& t) { t.add_link("d/again", "."); }, "d/again", "warning",
       "leads back to a directory on its own path, which is not read again"},
      {"directory link to the theme itself",
       [](const CheckedTheme& t) { t.add_link("d/up", ".."); }, "d/up", "warning",
       "leads back to a directory on its own path, which is not read again"},
      {"linked images with other data",
       [](const CheckedTheme& t) {
         t.add_link_conflict("d", ".png", "");
         t.add("index.theme", "[Icon Theme]\nDirectories=d,d/alias,d/real/sub,d/real/x,d/w,d/x\n");
       },
       "d/x/a.png", "warning",
       "leads through its links to THEME/d/w/b.png, which another path shares other data with: "
       "a build with --include-image-data stops here"},
      {"unreadable directory",
       [](const CheckedTheme& t) {
         t.add("d/locked/a.png");
         give_to_unprivileged(t.path());
         chmod((t / "d/locked").c_str(), 0);
       },
       "d/locked", "error", "cannot be read: Permission denied", true},
      {"unreadable file",
       [](const CheckedTheme& t) {
         t.add("d/locked.png");
         give_to_unprivileged(t.path());
         chmod((t / "d/locked.png").c_str(), 0);
       },
       "d/locked.png", "warning", "cannot be read: Permission denied", true},
      {"directory that index.theme does not list", [](const CheckedTheme& t) { t.add("e/x.png"); },
       "e", "warning",
       "holds icons, but index.theme does not list it, so no program looks for them here"},
      {"listed directory that does not exist",
       [](const CheckedTheme& t) {
         t.add("index.theme", "[Icon Theme]\nDirectories=d\nScaledDirectories=d@2\n");
       },
       "d@2", "warning", "is listed in index.theme but does not exist"},
      {"missing index.theme", [](const CheckedTheme& t) { unlink((t / "index.theme").c_str()); },
       "index.theme", "warning", "is missing: programs find no directories in the theme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckedTheme theme;
    c.make(theme);
    RunResult run =
        run_tool({"--check", theme.path()}, c.unprivileged ? run_unprivileged() : RunOptions{});
    const bool error = std::string(c.kind) == "error";
    std::string lines = run.out;
    std::string text = c.text;
    for (auto [word, path] : {std::pair<std::string, std::string>{"THEME", theme.path()},
                              {"PARENT", theme.parent().path()}})
      if (text.find(word) != std::string::npos) text.replace(text.find(word), word.size(), path);
    const size_t first_end = lines.find('\n');
    EXPECT_EQ(lines.substr(0, first_end), theme / c.path + ": " + c.kind + ": " + text);
    // That finding alone.
    EXPECT_EQ(lines.substr(first_end + 1),
              theme.path() + (error ? ": 1 error, 0 warnings\n" : ": 0 errors, 1 warning\n"));
    EXPECT_EQ(run.status, error ? 1 : 0);
    EXPECT_EQ(run.err, "");
  }
}

TEST(ThemeCheck, AFineThemeGetsItsSummaryAlone) {
  CheckedTheme theme;
  theme.add("d/fine.icon", "[Icon Data]\nDisplayName=Fine\nDisplayName[de]=Fein\n");
  theme.add_link("d/alias.png", "fine.png");
  theme.add_link("d/absolute.png", theme / "d/fine.png");
  RunResult run = run_tool({"--check", theme.path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, theme.path() + ": 0 errors, 0 warnings\n");
  EXPECT_EQ(run.err, "");
  RunResult quiet = run_tool({"--check", "--quiet", theme.path()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(ThemeCheck, FindingsAreSortedByPathAndQuietKeepsTheErrors) {
  CheckedTheme theme;
  theme.add("e/x.png");                   // warning at e
  theme.add("d/b c.png");                 // error at d/b c.png
  theme.add_link("d/a.png", "gone.png");  // warning at d/a.png
  RunResult run = run_tool({"--check", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            theme / "d/a.png" + ": warning: is a dangling link: it leads to nothing\n" +
                theme / "d/b c.png" + ": error: icon name \"b c\" holds a space\n" + theme / "e" +
                ": warning: holds icons, but index.theme does not list it, so no program looks "
                "for them here\n" +
                theme.path() + ": 1 error, 2 warnings\n");
  RunResult quiet = run_tool({"--check", "--quiet", theme.path()});
  EXPECT_EQ(quiet.out, theme / "d/b c.png" + ": error: icon name \"b c\" holds a space\n");
}

// Every file's bytes, modification and status-change times, and every
// directory's times, keyed by path.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    std::string value =
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
    if (entry.is_regular_file()) value += " " + read_file(entry.path());
    state[entry.path()] = value;
  }
  struct stat status;
  stat(root.c_str(), &status);
  state[root] =
      std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_nsec);
  return state;
}

TEST(ThemeCheck, WritesNothing) {
  CheckedTheme theme;
  theme.add("d/a b.png", png_image(2, 2, true));
  theme.add("d/a b.icon", "[Icon Data]\nDisplayName=A\n");
  theme.add("e/x.svg");
  ASSERT_EQ(run_tool({"--force", "--ignore-theme-index", theme.path()}).status, 1);
  const auto before = snapshot(theme.parent().path());
  RunResult run = run_tool({"--check", theme.path(), theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(snapshot(theme.parent().path()), before);
}

TEST(ThemeCheck, TakesNoOptionOfABuild) {
  CheckedTheme theme;
  for (const char* option :
       {"--force", "--validate", "--include-image-data", "--ignore-theme-index", "--source=x",
        "--prune", "--skip-invalid-names"}) {
    RunResult run = run_tool({"--check", option, theme.path()});
    EXPECT_EQ(run.status, 1) << option;
    const std::string name = std::string(option).substr(0, std::string(option).find('='));
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              tool_message("--check writes nothing, so it takes no " + name + "\n"));
    EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
  }
}

}  // namespace
