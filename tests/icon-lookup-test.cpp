// SPDX-License-Identifier: MIT
// --lookup: the file a program gets for an icon name at a size and scale,
// from a theme, the themes it inherits, hicolor and the base directories;
// the same through each theme's current cache as from its directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "run-tool.h"
#include "temp-theme.h"

namespace {

// A directory group of index.theme: its path and its keys.
using Group = std::pair<std::string, std::string>;

// Builds the text of an index.theme: a fixed head, Inherits only when it is not empty, the list of
// directories, then a section for each. Groups 32/apps and 48/apps give
// “Directories=32/apps,48/apps”. With no groups the value of Directories stays empty, which makes
// a theme that only inherits.
std::string index_text(const std::string& inherits, const std::vector<Group>& groups) {
  std::string text = "[Icon Theme]\nName=Test\nComment=Test\n";
  if (!inherits.empty()) text += "Inherits=" + inherits + "\n";
  text += "Directories=";
  // The last group is known by its address, so the loop must take each group by reference; a copy
  // would have another address and leave a comma at the end. With no groups the body never runs,
  // so back() is never called on an empty vector.
  for (const Group& group : groups) text += group.first + (&group == &groups.back() ? "" : ",");
  text += "\n";
  // The keys are written as given, so several keys in one group are separated by newlines inside
  // its second string.
  for (const Group& group : groups) text += "\n[" + group.first + "]\n" + group.second + "\n";
  return text;
}

// Themes below a temporary root, found as programs find them: the root's
// data/icons and data2/icons are the base directories, and the home holds
// none, so that the machine's own themes never count.
class Themes {
 public:
  // Makes the parent directories before the file, so tests can name a file at any depth. Icon
  // files can stay empty, as these tests judge the path that comes back and not the picture. It is
  // const because only the disk changes.
  void add(const std::string& relative, const std::string& contents = "") const {
    make_dirs(parent(root_ / relative));
    write_file(root_ / relative, contents);
  }
  std::string path(const std::string& relative) const { return root_ / relative; }
  // The / of TempDir binds tighter than +, so each path is complete before it is joined to its
  // variable name. The order in XDG_DATA_DIRS matters: data comes before data2, and several cases
  // count on data being the first base directory.
  RunOptions environment() const {
    RunOptions options;
    options.environment = {"HOME=" + root_ / "home", "XDG_DATA_HOME=" + root_ / "home/.local/share",
                           "XDG_DATA_DIRS=" + root_ / "data" + ":" + root_ / "data2"};
    return options;
  }
  // Runs --lookup on a theme given relative to the root. It always asks for --explain, so a test
  // can check from one run both the steps taken and, with printed_file, the file chosen.
  RunResult look_up(const std::string& theme, const std::string& icon,
                    std::vector<std::string> options = {}) const {
    std::vector<std::string> arguments = {"--lookup", icon, "--explain"};
    // The options go in before the theme path, so that each value follows its own option and the
    // path stays last.
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(path(theme));
    return run_tool(arguments, environment());
  }

 private:
  // Cuts at the last slash: “a/b/c.png” gives “a/b”. The argument needs a slash, since without one
  // rfind gives npos and the whole path comes back.
  static std::string parent(const std::string& path) { return path.substr(0, path.rfind('/')); }
  TempDir root_;
};

// The file the lookup printed: the last line of standard output.
std::string printed_file(const RunResult& run) {
  std::string out = run.out;
  // Output that is empty or does not end in a newline gives "", so a line cut short never passes
  // for a printed file.
  if (out.empty() || out.back() != '\n') return "";
  out.pop_back();
  // With one line rfind gives npos, and npos + 1 wraps round to 0. With “steps\n/x/mail.png\n”,
  // the final newline is already gone and the text after the remaining one is “/x/mail.png”.
  return out.substr(out.rfind('\n') + 1);  // from the start when there is one line
}

// One row of the lookup table: the files to create, what to ask for and what must come back. Rows
// with no options rely on the tool's defaults, and their expected files are those for size 48 at
// scale 1.
struct LookupCase {
  // Goes into the failure trace, so it should say which rule the row checks.
  const char* shows;
  std::vector<std::pair<std::string, std::string>> files;  // below the root: contents
  std::vector<std::string> options;                        // --size, --scale
  std::string icon;
  std::string expected;  // below the root; "" for none
};

// The theme each row passes to --lookup. It lies in the first base directory; a row that needs a
// part of it in the second spells out the data2 path.
const std::string GIVEN = "data/icons/Given";

// Builds the rows anew at each call. The index texts at the top are shared, and each lists its
// directories in an order chosen so that taking the first one listed would often be wrong.
std::vector<LookupCase> lookup_cases() {
  // With 32 listed first, size 48 must skip to the second directory, while size 40 is 8 away from
  // both and so must stay with the first.
  const std::string fixed_32_48 =
      index_text("", {{"32/apps", "Size=32\nType=Fixed"}, {"48/apps", "Size=48\nType=Fixed"}});
  // 48/apps and 24@2/apps both hold images of 48 pixels, and only their scale tells them apart.
  // For size 30 at scale 2 the wish is 60 pixels: 24@2/apps has 48, 12 off, and 24/apps has 24, 36
  // off, so the first of these wins.
  const std::string scaled = index_text("", {{"48/apps", "Size=48\nType=Fixed"},
                                             {"24@2/apps", "Size=24\nScale=2\nType=Fixed"},
                                             {"24/apps", "Size=24\nType=Fixed"}});
  // 32/apps names no Type and so counts as Threshold, covering 32 - 8 = 24 to 32 + 8 = 40. Size 24
  // is its lowest fit, and it must win although 50/apps is listed first.
  const std::string threshold =
      index_text("", {{"50/apps", "Size=50\nType=Fixed"}, {"32/apps", "Size=32\nThreshold=8"}});
  // The range 16 to 256 holds the default size, so the .svg there beats the .png in 24/apps, which
  // is listed first. At size 512 the range is 512 - 256 = 256 off and 24/apps is 512 - 24 = 488
  // off.
  const std::string scalable =
      index_text("", {{"24/apps", "Size=24\nType=Fixed"},
                      {"scalable/apps", "Size=48\nMinSize=16\nMaxSize=256\nType=Scalable"}});
  // With a single directory, size cannot decide between files in the same theme, which leaves the
  // suffix or the order of themes to do so.
  const std::string one_fixed_48 = index_text("", {{"48/apps", "Size=48\nType=Fixed"}});
  // At the default size this directory is 32 off. Where it wins over an exact 48/apps in another
  // theme, the order of themes must have come before the fit of sizes.
  const std::string fixed_16 = index_text("", {{"16/apps", "Size=16\nType=Fixed"}});
  // Most rows also hold a file that a lookup with the rule wrong would pick. In the row for base
  // directories, for instance, data2 has mail.png, yet mail.svg in data must win, because the
  // order of base directories comes before that of suffixes.
  return {
      {"the exact size wins over a directory listed before it",
       {{GIVEN + "/index.theme", fixed_32_48},
        {GIVEN + "/32/apps/mail.png", ""},
        {GIVEN + "/48/apps/mail.png", ""}},
       {},
       "mail",
       GIVEN + "/48/apps/mail.png"},
      {"without a fit, the nearest; of two as near, the one listed first",
       {{GIVEN + "/index.theme", fixed_32_48},
        {GIVEN + "/32/apps/mail.png", ""},
        {GIVEN + "/48/apps/mail.png", ""}},
       {"--size", "40"},
       "mail",
       GIVEN + "/32/apps/mail.png"},
      {"a directory that fits wins over a nearer suffix",
       {{GIVEN + "/index.theme", scalable},
        {GIVEN + "/24/apps/mail.png", ""},
        {GIVEN + "/scalable/apps/mail.svg", ""}},
       {},
       "mail",
       GIVEN + "/scalable/apps/mail.svg"},
      {"above a Scalable range, its distance counts from MaxSize",
       {{GIVEN + "/index.theme", scalable},
        {GIVEN + "/24/apps/mail.png", ""},
        {GIVEN + "/scalable/apps/mail.svg", ""}},
       {"--size", "512"},
       "mail",
       GIVEN + "/scalable/apps/mail.svg"},
      {"Threshold fits Size give or take Threshold",
       {{GIVEN + "/index.theme", threshold},
        {GIVEN + "/50/apps/mail.png", ""},
        {GIVEN + "/32/apps/mail.png", ""}},
       {"--size", "24"},
       "mail",
       GIVEN + "/32/apps/mail.png"},
      // 44 is 4 above 32 + 8 and 6 below 50; from Size itself it would be 12.
      {"beyond a Threshold, its distance counts from Size plus Threshold",
       {{GIVEN + "/index.theme", threshold},
        {GIVEN + "/50/apps/mail.png", ""},
        {GIVEN + "/32/apps/mail.png", ""}},
       {"--size", "44"},
       "mail",
       GIVEN + "/32/apps/mail.png"},
      {"a scaled directory fits its scale only, however many pixels others have",
       {{GIVEN + "/index.theme", scaled},
        {GIVEN + "/48/apps/mail.png", ""},
        {GIVEN + "/24@2/apps/mail.png", ""},
        {GIVEN + "/24/apps/mail.png", ""}},
       {"--size", "24", "--scale", "2"},
       "mail",
       GIVEN + "/24@2/apps/mail.png"},
      {"at scale 1, the directory of scale 1",
       {{GIVEN + "/index.theme", scaled},
        {GIVEN + "/48/apps/mail.png", ""},
        {GIVEN + "/24@2/apps/mail.png", ""},
        {GIVEN + "/24/apps/mail.png", ""}},
       {"--size", "24"},
       "mail",
       GIVEN + "/24/apps/mail.png"},
      {"without a fit at scale 2, distances count in pixels",
       {{GIVEN + "/index.theme", scaled},
        {GIVEN + "/24@2/apps/mail.png", ""},
        {GIVEN + "/24/apps/mail.png", ""}},
       {"--size", "30", "--scale", "2"},
       "mail",
       GIVEN + "/24@2/apps/mail.png"},
      {"in one directory, .png before .svg before .xpm",
       {{GIVEN + "/index.theme", one_fixed_48},
        {GIVEN + "/48/apps/mail.xpm", ""},
        {GIVEN + "/48/apps/mail.svg", ""},
        {GIVEN + "/48/apps/mail.png", ""}},
       {},
       "mail",
       GIVEN + "/48/apps/mail.png"},
      {"and .svg before .xpm",
       {{GIVEN + "/index.theme", one_fixed_48},
        {GIVEN + "/48/apps/mail.xpm", ""},
        {GIVEN + "/48/apps/mail.svg", ""}},
       {},
       "mail",
       GIVEN + "/48/apps/mail.svg"},
      {"a theme in two base directories: its directories in order, each in both",
       {{GIVEN + "/index.theme", fixed_32_48},
        {GIVEN + "/48/apps/mail.png", ""},
        // The first index.theme describes the theme: this one does not count.
        {"data2/icons/Given/index.theme", one_fixed_48},
        {"data2/icons/Given/32/apps/mail.png", ""}},
       {"--size", "32"},
       "mail",
       "data2/icons/Given/32/apps/mail.png"},
      {"a directory listed in another spelling is the one a scan records",
       {{GIVEN + "/index.theme", index_text("", {{"./48//apps/", "Size=48\nType=Fixed"}})},
        {GIVEN + "/48/apps/mail.png", ""}},
       {},
       "mail",
       GIVEN + "/48/apps/mail.png"},
      {"Inherits two levels deep, before hicolor's exact size",
       {{GIVEN + "/index.theme", index_text("Parent", {{"48/apps", "Size=48\nType=Fixed"}})},
        {GIVEN + "/48/apps/other.png", ""},
        {"data/icons/Parent/index.theme", index_text("Grandparent", {})},
        {"data2/icons/Grandparent/index.theme", fixed_16},
        {"data2/icons/Grandparent/16/apps/mail.png", ""},
        {"data/icons/hicolor/index.theme", one_fixed_48},
        {"data/icons/hicolor/48/apps/mail.png", ""}},
       {},
       "mail",
       "data2/icons/Grandparent/16/apps/mail.png"},
      {"depth first: a parent's parent before the next parent",
       {{GIVEN + "/index.theme", index_text("Parent,Second", {})},
        {"data/icons/Parent/index.theme", index_text("Grandparent", {})},
        {"data/icons/Grandparent/index.theme", fixed_16},
        {"data/icons/Grandparent/16/apps/mail.png", ""},
        {"data/icons/Second/index.theme", one_fixed_48},
        {"data/icons/Second/48/apps/mail.png", ""}},
       {},
       "mail",
       "data/icons/Grandparent/16/apps/mail.png"},
      {"hicolor last, even where a theme inherits it first",
       {{GIVEN + "/index.theme", index_text("hicolor,Parent", {})},
        {"data/icons/Parent/index.theme", fixed_16},
        {"data/icons/Parent/16/apps/mail.png", ""},
        {"data/icons/hicolor/index.theme", one_fixed_48},
        {"data/icons/hicolor/48/apps/mail.png", ""}},
       {},
       "mail",
       "data/icons/Parent/16/apps/mail.png"},
      {"a cycle of Inherits is tried once, then hicolor",
       {{GIVEN + "/index.theme", index_text("Parent", {})},
        {"data/icons/Parent/index.theme", index_text("Given,Parent", {})},
        {"data/icons/hicolor/index.theme", fixed_16},
        {"data/icons/hicolor/16/apps/mail.png", ""}},
       {},
       "mail",
       "data/icons/hicolor/16/apps/mail.png"},
      {"in no theme: directly in the first base directory, .png first",
       {{GIVEN + "/index.theme", one_fixed_48},
        {GIVEN + "/48/apps/other.png", ""},
        {"data/icons/mail.svg", ""},
        {"data2/icons/mail.png", ""},
        {"data2/icons/mail.xpm", ""}},
       {},
       "mail",
       "data/icons/mail.svg"},
      {"a name found nowhere",
       {{GIVEN + "/index.theme", one_fixed_48},
        {GIVEN + "/48/apps/other.png", ""},
        {"data/icons/hicolor/index.theme", one_fixed_48},
        {"data/icons/hicolor/48/apps/other.png", ""}},
       {},
       "mail",
       ""},
  };
}

// The theme directory that holds the file, below the root.
std::string theme_of(const std::string& file) {
  // The 6 is the length of “icons/”, so the search starts at the theme's name and stops at the
  // slash after it: “data/icons/Given/48/apps/mail.png” gives “data/icons/Given”. The path must
  // contain “icons/”. A file directly in a base directory has no further slash and comes back
  // whole.
  size_t end = file.find('/', file.find("icons/") + 6);
  return file.substr(0, end);
}

// Each row gets its own root and is looked up twice in the same tree, first from the directories
// and then through caches. The expected file is the same both times; only the explanation of how
// the theme was read may differ.
TEST(IconLookup, TheTableHoldsWithoutCachesAndThroughCurrentOnes) {
  for (const LookupCase& lookup : lookup_cases()) {
    SCOPED_TRACE(lookup.shows);
    Themes themes;
    std::vector<std::string> theme_dirs;
    for (const auto& [relative, contents] : lookup.files) {
      themes.add(relative, contents);
      // Each index.theme marks a directory to cache, so a theme spread over two base directories
      // gets one cache in each if both have an index.theme, as in the row that has them.
      if (relative.find("/index.theme") != std::string::npos)
        theme_dirs.push_back(themes.path(theme_of(relative)));
    }
    // The run without caches must come first, because the caches built for the second run stay in
    // the tree.
    for (bool cached : {false, true}) {
      SCOPED_TRACE(cached ? "through current caches" : "without caches");
      if (cached)
        for (const std::string& dir : theme_dirs) {
          // All files of the row exist by now, so nothing is added after the scan that would make
          // a cache out of date before the lookup.
          const RunResult built = run_tool({"--force", "--quiet", dir}, themes.environment());
          ASSERT_EQ(built.status, 0) << built.err;
        }
      const RunResult run = themes.look_up(GIVEN, lookup.icon, lookup.options);
      // An empty expected path means the lookup must fail with a message naming the places
      // searched. The continue then goes on to the run with caches, not to the next row.
      if (lookup.expected.empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  tool_message("No icon “" + lookup.icon + "” for the theme " + themes.path(GIVEN) +
                               ", the themes it inherits, hicolor or the base "
                               "directories\n"));
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(printed_file(run), themes.path(lookup.expected)) << run.out;
      // The theme that gave the file was read as the explanation says.
      if (lookup.expected.find('/', lookup.expected.find("icons/") + 6) == std::string::npos)
        continue;  // directly in a base directory
      // The explanation speaks of one theme directory in one base directory, so the place is cut
      // from the expected file. In the row with two base directories this is the one in data2.
      const std::string place = themes.path(theme_of(lookup.expected));
      const std::string read = cached ? ": read through its cache, which is current and valid\n"
                                      : ": no cache, so its directories were read\n";
      // The two spaces before the path and the colon after it tie the match to the line on the
      // theme directory itself; lines on its subdirectories go on with a slash instead.
      EXPECT_NE(run.out.find("  " + place + read), std::string::npos) << run.out;
    }
  }
}

// Builds the theme's cache, expecting it to be installed.
void build_cache(const Themes& themes, const std::string& theme) {
  // An ASSERT in a helper leaves only the helper: a failed build marks the test as failed, but the
  // caller still runs its next lines.
  const RunResult built =
      run_tool({"--force", "--quiet", themes.path(theme)}, themes.environment());
  ASSERT_EQ(built.status, 0) << built.err;
}

// Compares the whole explanation for size 28, where no directory of the given theme fits and two
// are equally near, then checks parts of it for size 22, where one fits. The last run takes the
// default size, for which 32/apps is nearest at 16 off, against 24 and 32 for the others.
TEST(IconLookup, ExplainsEachStepInWords) {
  Themes themes;
  themes.add(
      GIVEN + "/index.theme",
      index_text("Parent", {{"32/apps", "Size=32\nType=Fixed"},
                            {"scalable/apps", "Size=48\nMinSize=8\nMaxSize=16\nType=Scalable"},
                            {"22/apps", "Size=22"}}));
  themes.add(GIVEN + "/32/apps/mail.png");
  themes.add(GIVEN + "/scalable/apps/mail.svg");
  // The .xpm is created before the .svg, yet the explanation must name the .svg first: files are
  // listed by the order of suffixes, not of creation.
  themes.add(GIVEN + "/22/apps/mail.xpm");
  themes.add(GIVEN + "/22/apps/mail.svg");
  // This parent fits size 28 exactly, but must neither win nor appear in the output, since the
  // given theme holds the icon at some size.
  themes.add("data/icons/Parent/index.theme", index_text("", {{"28/apps", "Size=28"}}));
  themes.add("data/icons/Parent/28/apps/mail.png");
  build_cache(themes, GIVEN);
  const RunResult run = themes.look_up(GIVEN, "mail", {"--size", "28"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string given = themes.path(GIVEN);
  // The distances follow from each range: 32 - 28 = 4, 28 - 16 = 12, and 28 - 24 = 4. The 22/apps
  // group sets no Threshold, and its range of 20 to 24 shows the default of 2. Of the two
  // directories 4 off, 32/apps is listed first and gives the file.
  const std::vector<std::string> lines = {
      "Looking up the icon “mail” at size 28, scale 1.",
      "Theme Given, the one given:",
      "  " + given + ": read through its cache, which is current and valid",
      "  " + given + "/32/apps (Fixed, size 32, scale 1): mail.png, 4 pixels off",
      "  " + given + "/scalable/apps (Scalable, sizes 8 to 16, scale 1): mail.svg, 12 pixels off",
      "  " + given +
          "/22/apps (Threshold, sizes 20 to 24, scale 1): mail.svg, mail.xpm, 4 pixels off",
      "No directory fits size 28 at scale 1; the file chosen is in the nearest, 4 pixels off.",
      "2 directories are as near; the first listed counts.",
      "Themes are tried in the order above; the first that holds the icon at any size gives the "
      "file.",
      given + "/32/apps/mail.png"};
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  // The full text is compared, so a new, missing or reordered line of the explanation fails here
  // and the list above must change with it.
  EXPECT_EQ(run.out, expected);
  // Size 22 lies within 20 to 24, so 22/apps is chosen although two directories are listed before
  // it. It has no mail.png, which leaves mail.svg as the best suffix and mail.xpm beside it.
  const RunResult at_22 = themes.look_up(GIVEN, "mail", {"--size", "22"});
  EXPECT_NE(at_22.out.find("The file chosen is in the first directory, in the order the theme "
                           "lists them, that fits size 22 at scale 1.\n"
                           "Beside it: mail.xpm; .png comes before .svg, and .svg before .xpm.\n"),
            std::string::npos)
      << at_22.out;
  EXPECT_EQ(printed_file(at_22), given + "/22/apps/mail.svg");
  // Without --explain, the file alone.
  EXPECT_EQ(run_tool({"--lookup", "mail", given}, themes.environment()).out,
            given + "/32/apps/mail.png\n");
}

// What the cache says is taken only while nothing the lookup depends on
// changed after its scan, and only from a valid cache.
TEST(IconLookup, ACacheOutOfDateOrInvalidIsPassedBy) {
  // The steps build on each other in one theme, so their order matters. At the default size
  // 48/apps fits and 32/apps does not, so the path printed shows whether mail.svg was seen.
  Themes themes;
  themes.add(GIVEN + "/index.theme", index_text("", {{"32/apps", "Size=32\nType=Fixed"},
                                                     {"48/apps", "Size=48\nType=Fixed"}}));
  themes.add(GIVEN + "/32/apps/mail.png");
  themes.add(GIVEN + "/48/apps/other.png");
  build_cache(themes, GIVEN);
  // Added after the build, so the cache knows mail in 32/apps only. An answer taken from it would
  // be 32/apps/mail.png, and the new file shows that the directories were read.
  themes.add(GIVEN + "/48/apps/mail.svg");
  RunResult run = themes.look_up(GIVEN, "mail");
  EXPECT_EQ(printed_file(run), themes.path(GIVEN + "/48/apps/mail.svg"));
  EXPECT_NE(run.out.find(": its cache is out of date, so its directories were read\n"),
            std::string::npos)
      << run.out;
  // The new cache takes in mail.svg, so in the next step age is no longer a reason to pass it by,
  // only its contents.
  build_cache(themes, GIVEN);
  // Garbage written over the cache in place: newer than everything, and no cache.
  const std::string cache = themes.path(GIVEN + "/icon-theme.cache");
  // Opened without O_CREAT or O_TRUNC, so the same file keeps its size and the rest of its bytes.
  // Writing in place also leaves the directory's own modification time alone, which replacing the
  // file would change.
  const int fd = open(cache.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The length is given as a number because the first byte is zero, which would end a C string at
  // once.
  ASSERT_EQ(pwrite(fd, "\0\2", 2, 0), 2);
  close(fd);
  run = themes.look_up(GIVEN, "mail");
  // A good cache would give this path too, so the check of the explanation that follows is what
  // shows the cache was rejected.
  EXPECT_EQ(printed_file(run), themes.path(GIVEN + "/48/apps/mail.svg"));
  // Matches only up to the opening bracket, which leaves the wording of the reason free.
  EXPECT_NE(run.out.find("  " + themes.path(GIVEN) + ": its cache cannot be used ("),
            std::string::npos)
      << run.out;
  // A link at the cache's name is never followed.
  build_cache(themes, GIVEN);
  // The cache just built is moved out of the theme and linked back, so the link leads to a cache
  // with sound contents and only its being a link can rule it out.
  ASSERT_EQ(rename(cache.c_str(), themes.path("kept.cache").c_str()), 0);
  ASSERT_EQ(symlink(themes.path("kept.cache").c_str(), cache.c_str()), 0);
  run = themes.look_up(GIVEN, "mail");
  EXPECT_EQ(printed_file(run), themes.path(GIVEN + "/48/apps/mail.svg"));
  EXPECT_NE(run.out.find(": its cache cannot be used (it is not a regular file), so its "
                         "directories were read\n"),
            std::string::npos)
      << run.out;
  // Removes the link, not kept.cache, so the next build starts with nothing at the cache's name.
  ASSERT_EQ(unlink(cache.c_str()), 0);
  // Removing a file makes the cache out of date too.
  build_cache(themes, GIVEN);
  // The cache still lists mail.svg, and a lookup that took its word would print a file that is
  // gone. Unlinking changes the modification time of 48/apps, and the answer falls back to
  // 32/apps.
  ASSERT_EQ(unlink(themes.path(GIVEN + "/48/apps/mail.svg").c_str()), 0);
  EXPECT_EQ(printed_file(themes.look_up(GIVEN, "mail")), themes.path(GIVEN + "/32/apps/mail.png"));
}

// Run as root on a theme that another user may write, a lookup follows that
// user's link only while it stays inside the theme, as a build does: the
// link tells nothing of what lies outside.
TEST(IconLookup, AsRootAnotherUsersLinkOutOfTheThemeLeadsNowhere) {
  // Only root can give files to another user, which the setup below needs; for others the test is
  // skipped, not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to look up in a theme another user writes";
  constexpr uid_t NOBODY = 65534;
  Themes themes;
  themes.add(GIVEN + "/index.theme", index_text("", {{"48/apps", "Size=48\nType=Fixed"}}));
  themes.add(GIVEN + "/48/apps/other.png");
  themes.add("secret/mail.png");
  // The target lies beside the theme's base directory, not in the theme, and only its owner can
  // enter its directory. Finding the icon would therefore reveal that a file exists where the
  // link's owner cannot look.
  ASSERT_EQ(chmod(themes.path("secret").c_str(), 0700), 0);
  const std::string link = themes.path(GIVEN + "/48/apps/mail.png");
  ASSERT_EQ(symlink(themes.path("secret/mail.png").c_str(), link.c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and give away the file in
  // secret instead.
  ASSERT_EQ(lchown(link.c_str(), NOBODY, NOBODY), 0);
  // Owning this directory is what lets the other user write in the theme and place links there.
  ASSERT_EQ(chown(themes.path(GIVEN + "/48/apps").c_str(), NOBODY, NOBODY), 0);
  for (bool cached : {false, true}) {
    if (cached) build_cache(themes, GIVEN);
    // No other file named mail can be found from this theme, so status 1 means that the link was
    // not taken, neither from the directories nor by way of the cache.
    EXPECT_EQ(themes.look_up(GIVEN, "mail").status, 1) << (cached ? "cached" : "uncached");
  }
}

// Two ways to fail with status 1: a theme without the icon, where --quiet drops the message but
// keeps the status, and a theme directory that was never created, where the message names the
// directory and not the icon.
TEST(IconLookup, NothingFoundOrNoThemeFails) {
  Themes themes;
  themes.add(GIVEN + "/index.theme", index_text("", {{"48/apps", "Size=48"}}));
  const RunResult quiet =
      run_tool({"--lookup", "mail", "--quiet", themes.path(GIVEN)}, themes.environment());
  EXPECT_EQ(quiet.status, 1);
  // Joining the two streams checks in one comparison that both are empty.
  EXPECT_EQ(quiet.out + quiet.err, "");
  const RunResult missing = run_tool({"--lookup", "mail", themes.path("data/icons/None")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            tool_message("The directory " + themes.path("data/icons/None") + " does not exist\n"));
}

// Each row pairs arguments with the first line of the expected message. Nothing in this test
// creates “theme”, and yet each message is about the options, so the command line is judged before
// the theme is looked at.
TEST(IconLookup, BadCommandLinesAreRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--size", "24", "theme"}, "--size goes with --lookup only\n"},
      {{"--explain", "theme"}, "--explain goes with --lookup only\n"},
      {{"--lookup", "mail", "--check", "theme"},
       "--lookup only looks an icon up, so it takes no --check\n"},
      {{"--lookup", "mail", "--force", "theme"},
       "--lookup only looks an icon up, so it takes no --force\n"},
      {{"--lookup", "mail", "--validate", "theme"},
       "--lookup only looks an icon up, so it takes no --validate\n"},
      {{"--lookup", "mail", "--root", "/", "theme"},
       "--lookup only looks an icon up, so it takes no --root\n"},
      {{"--lookup", "mail", "one", "two"}, "--lookup looks in one theme, not in 2\n"},
      {{"--lookup", "apps/mail", "theme"},
       "--lookup needs the name of an icon, without “/”, not “apps/mail”\n"},
      {{"--lookup", "", "theme"}, "--lookup needs the name of an icon, without “/”, not “”\n"},
      {{"--lookup", "mail", "--size", "0", "theme"},
       "--size needs a whole number of 1 or more, not “0”\n"},
      {{"--lookup", "mail", "--scale", "2x", "theme"},
       "--scale needs a whole number of 1 or more, not “2x”\n"},
  };
  for (const auto& [arguments, reason] : refused) {
    const RunResult run = run_tool(arguments);
    EXPECT_EQ(run.status, 1) << arguments.front();
    // Standard output must stay empty, so that a caller that reads the file name from it gets
    // none.
    EXPECT_EQ(run.out, "");
    // Each reason ends in its own newline, so the hint about --help forms the second line, and the
    // two must be the whole of the message.
    EXPECT_EQ(run.err, tool_message(reason + "Run “verezovivuravod --help” to see the options.\n"));
  }
}

}  // namespace
