// SPDX-License-Identifier: MIT
#include "image-data.h"

#include <algorithm>
#include <cstring>

#include "cache-format.h"
#include "shared-record.h"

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

void maybe_cache_image_data(ThemeScan& scan, ImageEntry& entry, const std::string& path) {
  // The code line and function are those the conflict log has always named.
  PixelRecord* record = share_record(
      scan.pixel_records_by_path, path, [&] { return &scan.pixel_records.emplace_back(); }, "483",
      "maybe_cache_image_data", scan.conflict);
  if (!record) return;
  if (!record->has_pixdata) {
    // From the path itself, not its target: the scan has just found it a
    // readable file.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
      fill_pixel_record(*record, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  entry.pixel_record = record;
}
