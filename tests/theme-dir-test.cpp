// SPDX-License-Identifier: MIT
// Entries of a theme opened through its directory's descriptor.
#include "theme-dir.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>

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

}  // namespace
