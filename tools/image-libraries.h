// SPDX-License-Identifier: MIT
// The image libraries, gdk-pixbuf and GIO, opened when a run first needs
// them: to decode pixel data, inflate a PNG's stream or validate the pixel
// data of a cache. A build of an index-only cache, an up-to-date stop and a
// lookup never map them, nor the dozen libraries they need, which took half
// the start of every run (2 of 4 ms).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixdata.h>
#include <gio/gio.h>

#include <string>

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
struct ImageLibraries {
  decltype(&gdk_pixbuf_get_width) pixbuf_get_width;
  decltype(&gdk_pixbuf_get_n_channels) pixbuf_get_n_channels;
  decltype(&gdk_pixbuf_get_bits_per_sample) pixbuf_get_bits_per_sample;
  decltype(&gdk_pixbuf_read_pixels) pixbuf_read_pixels;
  decltype(&gdk_pixbuf_loader_new_with_type) pixbuf_loader_new_with_type;
  decltype(&gdk_pixbuf_loader_write) pixbuf_loader_write;
  decltype(&gdk_pixbuf_loader_close) pixbuf_loader_close;
  decltype(&gdk_pixbuf_loader_get_pixbuf) pixbuf_loader_get_pixbuf;
  decltype(&gdk_pixbuf_new_from_file) pixbuf_new_from_file;
  decltype(&gdk_pixdata_from_pixbuf) pixdata_from_pixbuf;
  decltype(&gdk_pixdata_deserialize) pixdata_deserialize;
  decltype(&g_content_type_guess) content_type_guess;
  decltype(&g_zlib_decompressor_new) zlib_decompressor_new;
  decltype(&g_converter_convert) converter_convert;
};
G_GNUC_END_IGNORE_DEPRECATIONS

// Why the libraries could not be opened: the library, and the system's words.
struct ImageLibrariesFailure {
  std::string library;
  std::string reason;
};

// The libraries, opened on first use; null when they cannot be, and then
// why in failure, when given.
const ImageLibraries* image_libraries(ImageLibrariesFailure* failure = nullptr);
