#include "image-data.h"

#include <algorithm>
#include <cstring>

#include "shared-record.h"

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

  // Rows may end in padding that the loader never wrote: the copy leaves it
  // zero, so that the cache holds only defined bytes.
  const size_t row_bytes = std::min<size_t>(
      rowstride, size_t(gdk_pixbuf_get_width(pixbuf)) *
                     ((gdk_pixbuf_get_n_channels(pixbuf) * gdk_pixbuf_get_bits_per_sample(pixbuf) + 7) / 8));
  const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
  record.pixels.assign(rowstride * height, 0);
  for (size_t row = 0; row < height; row++)
    memcpy(record.pixels.data() + row * rowstride, source + row * rowstride, row_bytes);
  pixdata.pixel_data = record.pixels.data();
  record.pixdata = pixdata;
  record.has_pixdata = true;
  record.block_size = 8 + length;
  return true;
}

void maybe_cache_image_data(ThemeScan& scan, ImageEntry& entry, const std::string& path) {
  PixelRecord* record = share_record(
      scan.pixel_records_by_path, path, [&] { return &scan.pixel_records.emplace_back(); },
      ConflictSite{"483", "maybe_cache_image_data"});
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
