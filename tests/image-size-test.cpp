// SPDX-License-Identifier: MIT
// The size read from an image's header stands in for the image loader's
// own reading of it: the two agree on whole, damaged and unusual files,
// but for files cut short after the header, which the loader refuses.
#include "image-size.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cache-format.h"
#include "images.h"
#include "temp-theme.h"

namespace {

// The size as the image loader tells it without loading the image.
std::optional<ImageSize> loader_size(const std::string& path) {
  ImageSize size;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &size.width, &size.height)) return std::nullopt;
  return size;
}

// The size read from the header of the file at path, opened for it.
std::optional<ImageSize> header_size(const std::string& path, uint32_t suffix) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::optional<ImageSize> size = read_image_size(fd, suffix);
  if (fd >= 0) close(fd);
  return size;
}

std::string described(const std::optional<ImageSize>& size) {
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "none";
}

TEST(ImageSize, AgreesWithTheImageLoader) {
  const std::string png = png_image(3, 7, true);
  const std::string xpm = xpm_image(5, 9);
  std::string zero_width = png;
  zero_width.replace(16, 4, std::string(4, '\0'));
  struct Case {
    const char* what;
    uint32_t suffix;
    std::string bytes;
    const char* size;  // read from the header, "none" for no size
    bool loader_agrees = true;
  } cases[] = {
      {"PNG", SUFFIX_PNG, png, "3x7"},
      {"PNG without alpha, wider than high", SUFFIX_PNG, png_image(300, 2, false), "300x2"},
      {"PNG of one pixel", SUFFIX_PNG, png_image(1, 1, true), "1x1"},
      {"PNG cut after its header", SUFFIX_PNG, png.substr(0, 40), "3x7", false},
      {"PNG cut inside its header", SUFFIX_PNG, png.substr(0, 20), "none"},
      {"PNG of zero width", SUFFIX_PNG, zero_width, "none"},
      {"PNG with a damaged signature", SUFFIX_PNG, "\x89PNX" + png.substr(4), "none"},
      {"empty file", SUFFIX_PNG, "", "none"},
      {"XPM", SUFFIX_XPM, xpm, "5x9"},
      {"XPM with comments before its values", SUFFIX_XPM,
       "/* XPM */\nstatic char *x[] = {\n/* width height colours chars */\n/* more */ \"2 3 1 "
       "1\",\n"
       "\"a c #000000\",\n\"aa\",\n\"aa\",\n\"aa\"\n};\n",
       "2x3"},
      {"XPM cut after its values", SUFFIX_XPM, xpm.substr(0, xpm.find(',') + 1), "5x9", false},
      {"XPM without values", SUFFIX_XPM, "/* XPM */\nstatic char *x[] = {\n};\n", "none"},
      {"XPM with only a width and a height", SUFFIX_XPM,
       "/* XPM */\nstatic char *x[] = {\n\"2 3\",\n\"aa\"\n};\n", "none"},
      {"XPM of zero height", SUFFIX_XPM,
       "/* XPM */\nstatic char *x[] = {\n\"2 0 1 1\",\n\"a c #000000\"\n};\n", "none"},
      {"XPM of 40 characters per pixel", SUFFIX_XPM,
       "/* XPM */\nstatic char *x[] = {\n\"1 1 1 40\",\n};\n", "none"},
      {"text", SUFFIX_XPM, "not an image\n", "none"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / (c.suffix == SUFFIX_PNG ? "image.png" : "image.xpm");
    write_file(path, c.bytes);
    EXPECT_EQ(described(header_size(path, c.suffix)), c.size);
    EXPECT_EQ(described(loader_size(path)), c.loader_agrees ? c.size : "none");
  }
}

TEST(ImageSize, ReadFromTheStartOfWhatCanBeRead) {
  TempDir dir;
  write_file(dir / "a.png", png_image(3, 7, true));
  const int fd = open((dir / "a.png").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  lseek(fd, 0, SEEK_END);
  EXPECT_EQ(described(read_image_size(fd, SUFFIX_PNG)), "3x7");
  close(fd);
  EXPECT_EQ(described(header_size(dir.path(), SUFFIX_XPM)), "none");  // a directory
  EXPECT_EQ(described(read_image_size(-1, SUFFIX_PNG)), "none");
}

}  // namespace
