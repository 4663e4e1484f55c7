// SPDX-License-Identifier: MIT
#include "images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>

std::string png_image(int width, int height, bool alpha, int seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  if (!pixbuf) throw std::runtime_error("gdk_pixbuf_new");
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int rowstride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width * channels; x++)
      pixels[y * rowstride + x] = static_cast<guint8>(seed * 31 + y * 7 + x * 13);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr))
    throw std::runtime_error("gdk_pixbuf_save_to_buffer");
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::string xpm_image(int width, int height) {
  std::string text = "/* XPM */\nstatic char *image[] = {\n\"" + std::to_string(width) + " " +
                     std::to_string(height) + " 2 1\",\n\"  c None\",\n\". c #FF0000\",\n";
  for (int y = 0; y < height; y++) {
    text += '"';
    for (int x = 0; x < width; x++) text += (x + y) % 2 ? '.' : ' ';
    text += "\",\n";
  }
  return text + "};\n";
}
