// SPDX-License-Identifier: MIT
#include "image-libraries.h"

#include <dlfcn.h>

#include <optional>
#include <type_traits>

namespace {

// Opens gdk-pixbuf and GIO with dlopen and looks up by name the functions that the program calls
// in them. open_libraries makes the attempt, and image_libraries keeps its outcome in a static
// Opened that later calls read. The table is all or nothing: one missing function empties it, so a
// caller that gets a pointer can call through each member without a test.
struct Opened {
  std::optional<ImageLibraries> libraries;
  ImageLibrariesFailure failure;
};

Opened open_libraries() {
  Opened opened;
  void* pixbuf = dlopen(PIXBUF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  void* gio = pixbuf ? dlopen(GIO_LIBRARY, RTLD_NOW | RTLD_LOCAL) : nullptr;
  // Null here also when gdk-pixbuf failed: GIO is then not tried, so dlerror still tells of the
  // library named.
  if (!gio) {
    opened.failure = {pixbuf ? GIO_LIBRARY : PIXBUF_LIBRARY, dlerror()};
    return opened;
  }
  bool found = true;
  auto find = [&](void* library, auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    // The first missing function gives the reason; later ones leave it alone.
    if (!function && found)
      opened.failure = {library == pixbuf ? PIXBUF_LIBRARY : GIO_LIBRARY, dlerror()};
    found = found && function;
  };
  ImageLibraries& l = opened.libraries.emplace();
  find(pixbuf, l.pixbuf_get_width, "gdk_pixbuf_get_width");
  find(pixbuf, l.pixbuf_get_n_channels, "gdk_pixbuf_get_n_channels");
  find(pixbuf, l.pixbuf_get_bits_per_sample, "gdk_pixbuf_get_bits_per_sample");
  find(pixbuf, l.pixbuf_read_pixels, "gdk_pixbuf_read_pixels");
  find(pixbuf, l.pixbuf_loader_new_with_type, "gdk_pixbuf_loader_new_with_type");
  find(pixbuf, l.pixbuf_loader_write, "gdk_pixbuf_loader_write");
  find(pixbuf, l.pixbuf_loader_close, "gdk_pixbuf_loader_close");
  find(pixbuf, l.pixbuf_loader_get_pixbuf, "gdk_pixbuf_loader_get_pixbuf");
  find(pixbuf, l.pixbuf_new_from_file, "gdk_pixbuf_new_from_file");
  find(pixbuf, l.pixdata_from_pixbuf, "gdk_pixdata_from_pixbuf");
  find(pixbuf, l.pixdata_deserialize, "gdk_pixdata_deserialize");
  find(gio, l.content_type_guess, "g_content_type_guess");
  find(gio, l.zlib_decompressor_new, "g_zlib_decompressor_new");
  find(gio, l.converter_convert, "g_converter_convert");
  if (!found) opened.libraries.reset();
  return opened;
}

}  // namespace

const ImageLibraries* image_libraries(ImageLibrariesFailure* failure) {
  // Runs once, even with several threads calling; a failure is kept too and not retried.
  static const Opened opened = open_libraries();
  if (!opened.libraries && failure) *failure = opened.failure;
  return opened.libraries ? &*opened.libraries : nullptr;
}
