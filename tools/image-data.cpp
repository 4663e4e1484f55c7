// SPDX-License-Identifier: MIT
#include "image-data.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "cache-format.h"
#include "png-file.h"

namespace {

// The header that gdk_pixdata_serialize would write: its six fields in
// order, big-endian.
void put_pixdata_header(guint8* at, const GdkPixdata& pixdata) {
  const uint32_t fields[] = {pixdata.magic,     static_cast<uint32_t>(pixdata.length),
                             pixdata.pixdata_type, pixdata.rowstride,
                             pixdata.width,     pixdata.height};
  for (uint32_t field : fields) {
    store_card32(at, field);
    at += 4;
  }
}

}  // namespace

bool fill_pixel_record(PixelRecord& record, GdkPixbuf* pixbuf) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkPixdata pixdata;
  gdk_pixdata_from_pixbuf(&pixdata, pixbuf, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const size_t rowstride = pixdata.rowstride, height = pixdata.height;
  // A length that wrapped around would describe fewer bytes than the image.
  const int64_t length = pixdata.length;
  if (length < 0 || uint64_t{rowstride} * height + GDK_PIXDATA_HEADER_LENGTH != uint64_t(length))
    return false;
  if (length % 4 != 0) return false;

  // The record keeps the serialised form, which the writer copies out as it
  // stands: serialising from the image would read its last row's padding,
  // which the loader need not have allocated. Padding is written as zeros,
  // so that the cache holds only defined bytes.
  const size_t row_bytes = std::min<size_t>(
      rowstride, size_t(gdk_pixbuf_get_width(pixbuf)) *
                     ((gdk_pixbuf_get_n_channels(pixbuf) * gdk_pixbuf_get_bits_per_sample(pixbuf) + 7) / 8));
  const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
  record.stream.reset(new guint8[size_t(length)]);  // every byte is written below
  put_pixdata_header(record.stream.get(), pixdata);
  guint8* pixels = record.stream.get() + GDK_PIXDATA_HEADER_LENGTH;
  for (size_t row = 0; row < height; row++) {
    memcpy(pixels + row * rowstride, source + row * rowstride, row_bytes);
    memset(pixels + row * rowstride + row_bytes, 0, rowstride - row_bytes);
  }
  pixdata.pixel_data = pixels;
  record.pixdata = pixdata;
  record.has_pixdata = true;
  return true;
}

namespace {

// gdk-pixbuf's shared state: the list of its loaders, which it fills on
// first use, and the guess of a file's type. gdk-pixbuf guards both with
// locks of its own, which the thread checker cannot see; taking this one
// too costs nothing, since the guess is made under one lock anyway, and
// shows that their uses never overlap. Decoding runs outside it.
std::mutex shared_state;

// The image of a PNG file's bytes, decoded by gdk-pixbuf's PNG loader,
// which threads can use side by side. Null when it fails.
GdkPixbuf* decode_png(const std::vector<unsigned char>& png) {
  GdkPixbufLoader* loader;
  {
    std::lock_guard<std::mutex> lock(shared_state);
    loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  }
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closed in every case: a loader must be.
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GdkPixbuf* load_image(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GdkPixbuf* pixbuf = nullptr;
  if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
    const std::vector<unsigned char> png = stored_copy_of_whole_png({contents, length});
    g_free(contents);
    if (!png.empty()) pixbuf = decode_png(png);
  }
  if (pixbuf) return pixbuf;
  std::lock_guard<std::mutex> lock(shared_state);
  return gdk_pixbuf_new_from_file(path.c_str(), nullptr);
}

void load_pixel_record(PixelRecord& record, const std::vector<const std::string*>& paths) {
  for (const std::string* path : paths) {
    GdkPixbuf* pixbuf = load_image(*path);
    if (!pixbuf) continue;
    const bool filled = fill_pixel_record(record, pixbuf);
    g_object_unref(pixbuf);
    if (filled) return;
  }
}
