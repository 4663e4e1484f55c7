// SPDX-License-Identifier: MIT
// The walk that tells a theme without icons before anything is written
// agrees with the scan on every theme it is sure of.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "icon-presence.h"
#include "temp-theme.h"
#include "theme-scanner.h"

namespace {

constexpr uid_t NOBODY = 65534;

// Whether a build would find no icon and go on to remove the cache files.
bool scan_finds_no_icons(const TempTheme& theme) {
  WorkPool pool(2);
  ThemeScan scan = walk_theme_dir(ThemeDir(theme.path()), ScanOptions{}, pool);
  return scan.icon_table.empty() && !scan.unreadable && !scan.too_many_directory_paths;
}

TEST(HoldsNoIcons, AgreesWithTheScan) {
  struct {
    const char* theme;
    std::function<void(const TempTheme&)> make;
    bool no_icons;
  } cases[] = {
      {"only an index", [](const TempTheme&) {}, true},
      {"images in the root", [](const TempTheme& t) { t.add("a.png"); t.add("b.svg"); }, true},
      {".icon files alone", [](const TempTheme& t) { t.add("16/a.icon", "[Icon Data]\n"); }, true},
      {"a cursor theme",
       [](const TempTheme& t) {
         t.add("cursors/left_ptr");
         t.add_link("cursors/arrow", "left_ptr");
       },
       true},
      {"a dangling image link", [](const TempTheme& t) { t.add_link("16/a.png", "b.png"); }, true},
      {"a looping image link", [](const TempTheme& t) { t.add_link("16/a.png", "a.png"); }, true},
      {"a directory named as an image", [](const TempTheme& t) { t.add_dir("16/a.png"); }, true},
      {"a fifo named as an image",
       [](const TempTheme& t) {
         t.add_dir("16");
         mkfifo((t / "16/a.png").c_str(), 0644);
       },
       true},
      {"a link back to the root, which holds an image",
       [](const TempTheme& t) {
         t.add("a.png");
         t.add_link("16/up", "..");
       },
       true},
      {"an image", [](const TempTheme& t) { t.add("16/apps/a.xpm"); }, false},
      {"an image deep down", [](const TempTheme& t) { t.add("1/2/3/4/5/6/7/8/a.svg"); }, false},
      {"an image link to a file in the root",
       [](const TempTheme& t) {
         t.add("a");
         t.add_link("16/a.png", "../a");
       },
       false},
      {"a directory link out of the theme",
       [](const TempTheme& t) {
         write_file(t.parent() / "out/a.png");
         t.add_link("16", "../out");
       },
       false},
  };
  for (const auto& c : cases) {
    TempTheme theme;
    c.make(theme);
    const bool no_icons = holds_no_icons(ThemeDir(theme.path()));
    EXPECT_EQ(no_icons, c.no_icons) << c.theme;
    EXPECT_EQ(no_icons, scan_finds_no_icons(theme)) << c.theme;
  }
}

// Run as root, a link of another user that leads out of the theme is not
// followed by the scan, nor by this walk.
TEST(HoldsNoIcons, FollowsLinksAsTheThemeTrustsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempTheme theme;
  write_file(theme.parent() / "out/a.png");
  write_file(theme.parent() / "b.png");
  theme.add_dir("16");
  theme.add_link("16/out", "../../out");
  theme.add_link("16/b.png", "../../b.png");
  const auto give_links = [&](uid_t owner) {
    for (const char* link : {"16/out", "16/b.png"})
      ASSERT_EQ(lchown((theme / link).c_str(), owner, owner), 0);
  };
  // Another user's links out of root's directory, and root's links out of
  // a directory another user may change, are not followed out of the theme.
  give_links(NOBODY);
  EXPECT_TRUE(holds_no_icons(ThemeDir(theme.path())));
  EXPECT_TRUE(scan_finds_no_icons(theme));
  give_links(0);
  EXPECT_FALSE(holds_no_icons(ThemeDir(theme.path())));
  EXPECT_FALSE(scan_finds_no_icons(theme));
  ASSERT_EQ(chown((theme / "16").c_str(), NOBODY, NOBODY), 0);
  EXPECT_TRUE(holds_no_icons(ThemeDir(theme.path())));
  EXPECT_TRUE(scan_finds_no_icons(theme));
}

}  // namespace
