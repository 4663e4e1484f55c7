// SPDX-License-Identifier: MIT
// The image work a cache with pixel data cannot avoid, and nothing else:
// every .png and .xpm below a directory is loaded and its pixdata
// serialised, once per file. Links are left out, since a link shares the
// pixels of the file it leads to.
//
// Usage: decode-images DIR; prints the number of images and stream bytes.
#include <ftw.h>
#include <gdk-pixbuf/gdk-pixdata.h>

#include <cstdio>
#include <string_view>

namespace {

unsigned long images = 0;
unsigned long long stream_bytes = 0;

bool is_image(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  return ends_with(".png") || ends_with(".xpm");
}

int decode(const char* path, const struct stat*, int type, struct FTW*) {
  if (type != FTW_F || !is_image(path)) return 0;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, nullptr);
  if (!pixbuf) return 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkPixdata pixdata;
  gpointer pixels = gdk_pixdata_from_pixbuf(&pixdata, pixbuf, FALSE);
  guint length = 0;
  guint8* stream = gdk_pixdata_serialize(&pixdata, &length);
  G_GNUC_END_IGNORE_DEPRECATIONS
  images++;
  stream_bytes += length;
  g_free(stream);
  g_free(pixels);
  g_object_unref(pixbuf);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  if (nftw(argv[1], decode, 20, FTW_PHYS) != 0) return 1;
  printf("%lu images, %llu stream bytes\n", images, stream_bytes);
  return 0;
}
