// SPDX-License-Identifier: MIT
// Following link chains by their texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include "link-target.h"
#include "paths.h"
#include "temp-theme.h"

namespace {

std::string cleaned(std::string path) {
  clean_path(path);
  return path;
}

TEST(ResolveLinkTarget, FollowsTheChainByItsTexts) {
  TempTheme theme;
  theme.add("a/b/file.png");
  theme.add_link("a/b/one.png", "two.png");
  theme.add_link("a/b/two.png", "file.png");
  theme.add_link("a/b/up.png", "../x.png");
  theme.add("a/x.png");
  theme.add_link("a/b/absolute.png", theme / "a/x.png");
  theme.add_link("linked", "a");
  theme.add_link("a/b/self.png", "self.png");

  EXPECT_EQ(resolve_link_target(theme / "a/b/file.png"), std::nullopt);
  EXPECT_EQ(resolve_link_target(theme / "a/b/one.png"), theme / "a/b/file.png");
  std::string up = *resolve_link_target(theme / "a/b/up.png");
  EXPECT_EQ(up, theme / "a/b/../x.png");
  EXPECT_EQ(cleaned(up), theme / "a/x.png");
  EXPECT_EQ(resolve_link_target(theme / "a/b/absolute.png"), theme / "a/x.png");
  // A file reached through a linked directory is no link itself.
  EXPECT_EQ(resolve_link_target(theme / "linked/x.png"), std::nullopt);
  // A loop ends after a bounded number of links.
  EXPECT_EQ(resolve_link_target(theme / "a/b/self.png"), std::nullopt);
}

TEST(ResolveLinkTarget, RelativePathsKeepTheirSpelling) {
  TempTheme theme;
  theme.add("16/apps/a.png");
  theme.add_link("16/apps/l.png", "../../32/apps/b.png");
  theme.add("32/apps/b.png");
  ASSERT_EQ(chdir(theme.path().c_str()), 0);
  std::string target = *resolve_link_target("./16/apps/l.png");
  clean_path(target);
  EXPECT_EQ(target, "./32/apps/b.png");
  ASSERT_EQ(chdir((theme.path() + "/16").c_str()), 0);
  target = *resolve_link_target("../../theme/16/apps/l.png");
  clean_path(target);
  EXPECT_EQ(target, "../../theme/32/apps/b.png");
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
