// SPDX-License-Identifier: MIT
// Entries of a theme opened through its directory's descriptor.
#include "theme-dir.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "link-target.h"
#include "temp-theme.h"

namespace {

// The kernel gives up resolving ".." below the root when anything on the
// system is renamed meanwhile; such a path still opens, resolved another
// way.
TEST(ThemeDir, LinksWithParentsOpenWhileFilesAreRenamedElsewhere) {
  TempTheme theme;
  theme.add("d/a.png");
  theme.add_link("e/up", "../d");
  TempDir elsewhere;
  write_file(elsewhere / "a");
  std::atomic<bool> done{false};
  std::thread renames([&] {
    const std::string a = elsewhere / "a", b = elsewhere / "b";
    while (!done) {
      rename(a.c_str(), b.c_str());
      rename(b.c_str(), a.c_str());
    }
  });
  const ThemeDir dir(theme.path());
  int failures = 0;
  for (int i = 0; i < 20000; i++)
    failures += !open_in_theme(dir, "e/up/a.png", EntryType::regular_file).fd;
  done = true;
  renames.join();
  EXPECT_EQ(failures, 0);
}

constexpr uid_t NOBODY = 65534;

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, whose walks follow links as the theme trusts them"

// What opening a path in the theme came to: the file it opened, or why not.
struct Opened {
  int error = 0;
  bool untrusted = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Opened& other) const {
    return error == other.error && untrusted == other.untrusted && device == other.device &&
           inode == other.inode;
  }
};

std::ostream& operator<<(std::ostream& out, const Opened& opened) {
  return out << "error " << opened.error << (opened.untrusted ? ", untrusted" : "") << ", inode "
             << opened.inode;
}

Opened opened_in(const ThemeDir& theme, const std::string& relative) {
  const OpenedEntry opened = open_in_theme(theme, relative, EntryType::any);
  Opened result{opened.error, opened.untrusted_link};
  struct stat status;
  if (opened.fd && fstat(opened.fd.get(), &status) == 0) {
    result.device = status.st_dev;
    result.inode = status.st_ino;
  }
  return result;
}

// The same, from the status alone, as a scan reads a link's.
Opened status_in(const ThemeDir& theme, const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const EntryStatus entry = status_in_theme(theme, -1, relative.substr(0, slash),
                                            relative.substr(slash + 1).c_str(), true, false);
  return entry.error ? Opened{entry.error, entry.untrusted_link}
                     : Opened{0, false, entry.status.st_dev, entry.status.st_ino};
}

ino_t inode_of(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Links out of a theme of root's, as root resolves them, component by
// component: the directory part of a path or a link's text, resolved
// before from the same directory, leads where a walk afresh leads, with
// the same refusals and the same bound on the links followed, in whatever
// order the paths come, whether the walk opens the entry or reads its
// status alone.
TEST(ThemeDir, WalksOutOfTheThemeLeadWhereAWalkAfreshLeads) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  const TempDir& parent = theme.parent();
  const std::string out = parent / "out";
  // A chain of 39 links to the directory real: one more link reaches the
  // bound, any after it passes it.
  write_file(out + "/real/f.png");
  for (int i = 0; i < 39; i++)
    ASSERT_EQ(symlink(i == 38 ? "real" : ("d" + std::to_string(i + 1)).c_str(),
                      (out + "/d" + std::to_string(i)).c_str()),
              0);
  ASSERT_EQ(symlink("../d0/f.png", (out + "/real/l.png").c_str()), 0);
  write_file(out + "/nobodys/f.png");
  lchown((out + "/nobodys").c_str(), NOBODY, NOBODY);
  ASSERT_EQ(symlink("real", (out + "/nobodys-link").c_str()), 0);
  lchown((out + "/nobodys-link").c_str(), NOBODY, NOBODY);
  // Root's links where others may put entries: followed only where the
  // directory is sticky.
  for (const char* dir : {"/shared", "/sticky"}) {
    make_dirs(out + dir);
    ASSERT_EQ(symlink("../real/f.png", (out + dir + "/l.png").c_str()), 0);
  }
  chmod((out + "/shared").c_str(), 0777);
  chmod((out + "/sticky").c_str(), 01777);
  theme.add_link("t/shared.png", "../../out/shared/l.png");
  theme.add_link("t/sticky.png", "../../out/sticky/l.png");
  theme.add_link("t/x.png", "../../out/d0/f.png");
  theme.add_link("t/y.png", "../../out/d0/l.png");
  theme.add_link("t/z.png", "../t/x.png");
  theme.add_link("t/abs.png", out + "/real/f.png");
  theme.add_link("t/dangling.png", "../../out/real/none.png");
  theme.add_link("t/not-dir.png", "../../out/real/f.png/x.png");
  theme.add_link("t/nobodys.png", "../../out/nobodys/f.png");
  theme.add_link("t/nobodys-link.png", "../../out/nobodys-link/f.png");
  theme.add_link("t/up.png", "../../../../../../../../../../../../../../../../proc/self");
  theme.add_link("t/parent.png", "../../out/real/..");
  theme.add_link("open/t.png", "../../out/real/f.png");
  chmod((theme / "open").c_str(), 0777);
  // Nobody's link inside the theme: what it leads to may not lead out.
  theme.add_link("via", "t");
  lchown((theme / "via").c_str(), NOBODY, NOBODY);
  const std::vector<std::string> paths = {
      "t/x.png",       "t/y.png",        "t/z.png",           "t/abs.png",       "t/dangling.png",
      "t/not-dir.png", "t/nobodys.png",  "t/nobodys-link.png", "t/up.png",        "t/parent.png",
      "open/t.png",    "via/x.png",      "via/abs.png",       "t/x.png",         "via/z.png",
      "t/shared.png",  "t/sticky.png"};
  std::vector<Opened> afresh;
  for (const std::string& path : paths) afresh.push_back(opened_in(ThemeDir(theme.path()), path));
  EXPECT_EQ(afresh[0].inode, inode_of(out + "/real/f.png"));
  EXPECT_EQ(afresh[1].error, ELOOP);
  EXPECT_EQ(afresh[2].error, ELOOP);
  EXPECT_EQ(afresh[3].inode, inode_of(out + "/real/f.png"));
  EXPECT_EQ(afresh[4].error, ENOENT);
  EXPECT_EQ(afresh[5].error, ENOTDIR);
  for (size_t refused : {6, 7, 10, 11, 12}) EXPECT_TRUE(afresh[refused].untrusted) << paths[refused];
  EXPECT_EQ(afresh[9].inode, inode_of(out));
  EXPECT_TRUE(afresh[15].untrusted);
  EXPECT_EQ(afresh[16].inode, inode_of(out + "/real/f.png"));
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "backwards" : "forwards");
    const ThemeDir kept(theme.path());
    for (int round = 0; round < 2; round++)
      for (size_t i = 0; i < paths.size(); i++) {
        const size_t at = backwards ? paths.size() - 1 - i : i;
        EXPECT_EQ(opened_in(kept, paths[at]), afresh[at]) << paths[at];
        EXPECT_EQ(status_in(kept, paths[at]), afresh[at]) << paths[at];
      }
  }
}

// A directory swapped for another user's link between the resolutions of
// two links that name it: the second leads to the directory the first
// resolved, or nowhere, never where the other user's link leads.
TEST(ThemeDir, ADirectorySwappedBetweenTwoLinksLeadsNowhereElse) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  const std::string out = theme.parent() / "out", secret = theme.parent() / "secret";
  write_file(out + "/sub/a.png");
  write_file(out + "/sub/b.png");
  write_file(secret + "/b.png");
  chmod(secret.c_str(), 0700);
  theme.add_link("t/a.png", "../../out/sub/a.png");
  theme.add_link("t/b.png", "../../out/sub/b.png");
  const ThemeDir dir(theme.path());
  EXPECT_EQ(opened_in(dir, "t/a.png").inode, inode_of(out + "/sub/a.png"));
  const ino_t first_b = inode_of(out + "/sub/b.png");
  ASSERT_EQ(rename((out + "/sub").c_str(), (out + "/old").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (out + "/sub").c_str()), 0);
  lchown((out + "/sub").c_str(), NOBODY, NOBODY);
  const Opened second = opened_in(dir, "t/b.png");
  EXPECT_NE(second.inode, inode_of(secret + "/b.png"));
  if (!second.error) {
    EXPECT_EQ(second.inode, first_b);
  }
  EXPECT_TRUE(opened_in(ThemeDir(theme.path()), "t/b.png").untrusted);
}

}  // namespace
