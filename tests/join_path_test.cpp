// Paths are joined exactly as GLib joins two file name elements.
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

}  // namespace
