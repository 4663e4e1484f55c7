// SPDX-License-Identifier: MIT
// A build with image data under valgrind's memory checker: no read of
// undefined or freed memory, and no undefined byte written to the cache.
#include <gtest/gtest.h>

#include "images.h"
#include "messages.h"
#include "run-tool.h"

namespace {

TEST(Valgrind, BuildWithImageDataIsClean) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build cannot run under valgrind";
#endif
  if (system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  TempTheme theme;
  // RGB rows of 3 and 5 pixels end in padding that the loader never writes.
  theme.add("16x16/apps/rgb.png", png_image(3, 2, false));
  theme.add("16x16/apps/odd.png", png_image(5, 3, false, 1));
  theme.add("16x16/apps/rgba.png", png_image(4, 4, true, 2));
  theme.add("16x16/apps/pixmap.xpm", xpm_image(5, 3));
  theme.add("16x16/apps/pixmap.icon", "[Icon Data]\nAttachPoints=1,2|3,4\nDisplayName=P\n");
  theme.add_link("32x32", "16x16");
  const std::string err = theme.parent() / "err";
  int status = wait_for(start_process({"valgrind", "--error-exitcode=1", "--quiet",
                                       "--track-origins=yes", VEREZOVIVURAVOD_BINARY,
                                       "--include-image-data", theme.path()},
                                      err));
  EXPECT_EQ(status, 0) << read_file(err);
  // Lines of "--" are valgrind's notices of its own limits, such as system
  // calls it does not know, which the program then finds missing.
  const std::string printed = read_file(err);
  std::string messages;
  for (std::string_view line : lines_of(printed))
    if (line.rfind("--", 0) != 0) messages += line;
  EXPECT_EQ(messages, CREATED);
}

}  // namespace
