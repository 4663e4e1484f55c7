// SPDX-License-Identifier: MIT
// Paths are joined exactly as GLib joins two file name elements, and cleaned
// into one spelling per file.
#include <glib.h>
#include <gtest/gtest.h>

#include "paths.h"

namespace {

TEST(JoinPath, AgreesWithGlib) {
  const char* dirs[] = {"theme", "theme/", "theme//", "/", "//", "", ".", "./a", "a b", "/usr/x/"};
  const char* names[] = {"x", "icon-theme.cache", "", "/x", "x/"};
  for (const char* dir : dirs)
    for (const char* name : names) {
      gchar* expected = g_build_filename(dir, name, nullptr);
      EXPECT_EQ(join_path(dir, name), expected) << "'" << dir << "' + '" << name << "'";
      g_free(expected);
    }
}

std::string cleaned(std::string path) {
  clean_path(path);
  return path;
}

TEST(CleanPath, Table) {
  struct {
    const char* input;
    const char* result;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a//b///c/", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/../x", "/x"},
      {"/a/b/../../../c", "/c"},
      {"/a///./../b/", "/b"},
      {"/a/.hidden/..x/.../b", "/a/.hidden/..x/.../b"},
      {"/a/b/.x/..", "/a/b"},
      {"//", "/"},
      {"", ""},
      {"x/a/../b", "x/b"},
      {"x/./y/", "x/y"},
      {"../a/../b", "../b"},
      {"./48x48/apps/../../x", "./x"},
      // A ".." that reaches the first component of a relative path.
      {"a/../b", "b"},
      {"./a/../../b", "../b"},
      {"theme/16/../../theme/32/a.png", "theme/32/a.png"},
      {"../theme/16/apps/../../../theme/32/a.png", "../theme/32/a.png"},
      {"a/..", "."},
      {".", "."},
      {"./", "."},
      // Past a ".." that emptied the list, "." is skipped like anywhere but
      // at the start, and a ".." that has nothing to remove stays.
      {"theme/d/../.././theme/e/c.png", "theme/e/c.png"},
      {"a/.././/./b", "b"},
      {"a/../.", "."},
      {"a/../../b", "../b"},
      {"a/.././../b", "../b"},
      {"theme/a/../../../theme/e/c.png", "../theme/e/c.png"},
  };
  for (auto c : cases) {
    std::string result = cleaned(c.input);
    EXPECT_EQ(result, c.result) << c.input;
    EXPECT_LE(result.size(), std::string(c.input).size()) << c.input;
    EXPECT_EQ(cleaned(result), result) << c.input;
  }
}

}  // namespace
