// SPDX-License-Identifier: MIT
// Where themes are found by name: the base directories in the order of the
// icon theme rules, from the environment as programs read it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "icon-search-path.h"
#include "temp-theme.h"

namespace {

// Sets the variables for one test and puts them back after it.
class Environment {
 public:
  // A null value unsets the variable, while "" leaves it set but empty.
  void set(const char* name, const char* value) {
    const char* old = getenv(name);
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // gave.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Undone last to first, so a variable set twice, as XDG_DATA_HOME is below, ends with the value
  // saved first.
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  // nullopt marks a variable that was not set, so that it is unset again rather than left empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(IconSearchPath, BaseDirectoriesInTheOrderProgramsSearch) {
  Environment environment;
  environment.set("HOME", "/home/u");
  environment.set("XDG_DATA_HOME", "/data/home");
  // The relative entry and the second /one give no base, and /two/ gives /two/icons without a
  // doubled slash.
  environment.set("XDG_DATA_DIRS", "/one:relative/dir:/two/:/one");
  EXPECT_EQ(icon_base_directories(),
            (std::vector<std::string>{"/data/home/icons", "/home/u/.icons", "/one/icons",
                                      "/two/icons", "/usr/share/pixmaps"}));
  // Unset, the data home falls back to .local/share under HOME; the empty XDG_DATA_DIRS gives
  // /usr/local/share and /usr/share.
  environment.set("XDG_DATA_HOME", nullptr);
  environment.set("XDG_DATA_DIRS", "");
  EXPECT_EQ(icon_base_directories(),
            (std::vector<std::string>{"/home/u/.local/share/icons", "/home/u/.icons",
                                      "/usr/local/share/icons", "/usr/share/icons",
                                      "/usr/share/pixmaps"}));
}

TEST(IconSearchPath, ThemesBesideTheGivenOneComeFirstEachOnce) {
  TempDir dir;
  make_dirs(dir / "beside/Parent");
  make_dirs(dir / "beside/given");
  make_dirs(dir / "data/icons/Parent");
  make_dirs(dir / "data/icons/other");
  Environment environment;
  environment.set("HOME", (dir / "home").c_str());
  environment.set("XDG_DATA_HOME", (dir / "data").c_str());
  // The same base twice, by another spelling: its theme is given once.
  environment.set("XDG_DATA_DIRS", (dir / "data/./" + ":" + dir / "beside/..").c_str());
  const std::string given = dir / "beside/given/";
  // data/./icons/Parent is the directory already found through XDG_DATA_HOME, whose spelling is
  // the one expected.
  EXPECT_EQ(theme_directories_named("Parent", given),
            (std::vector<std::string>{dir / "beside/Parent", dir / "data/icons/Parent"}));
  EXPECT_EQ(theme_directories_named("other", given),
            (std::vector<std::string>{dir / "data/icons/other"}));
  EXPECT_TRUE(theme_directories_named("parent", given).empty());  // names are case-sensitive
  // Some of these would lead to real directories if simply joined to a base: from beside,
  // "../beside/Parent" reaches Parent.
  for (const char* not_a_name : {"", ".", "..", "../beside/Parent", "icons/Parent"})
    EXPECT_TRUE(theme_directories_named(not_a_name, given).empty()) << not_a_name;
  // Trailing slashes are dropped before the last component, so "a/b//" gives "a" and not "a/b".
  EXPECT_EQ(parent_directory("theme"), ".");
  EXPECT_EQ(parent_directory("/theme"), "/");
  EXPECT_EQ(parent_directory("a/b//"), "a");
}

}  // namespace
