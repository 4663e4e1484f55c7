// SPDX-License-Identifier: MIT
#include "image-data.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "cache-format.h"
#include "image-size.h"
#include "paths.h"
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

// Bytes of pixel data that the smallest image of the size has: rows of
// three bytes a pixel, padded to 4, and the header; one with alpha has more.
int64_t least_pixel_data(const ImageSize& size) {
  const int64_t rowstride = (int64_t{size.width} * 3 + 3) & ~int64_t{3};
  return GDK_PIXDATA_HEADER_LENGTH + rowstride * size.height;
}

// The size the file's header gives, as a PNG's that libpng reads or as an
// XPM's, whatever its name: the loaders go by its bytes.
std::optional<ImageSize> header_size(int fd) {
  char start[PNG_HEADER_BYTES];
  const ssize_t got = pread(fd, start, sizeof start, 0);
  if (got > 0)
    if (std::optional<ImageSize> size = png_header_size({start, size_t(got)})) return size;
  return read_image_size(fd, SUFFIX_XPM);
}

// The links by which the general loader opens files that are open already:
// in a directory of the process's own, each under the name of the file it
// stands for, since the loader goes by that name where the file's bytes
// leave it unsure of their type. Used under shared_state, one at a time.
class LoaderLinks {
 public:
  LoaderLinks() = default;
  LoaderLinks(const LoaderLinks&) = delete;
  LoaderLinks& operator=(const LoaderLinks&) = delete;
  ~LoaderLinks() {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // A link of the name to the file open at fd; empty when none can be made.
  std::string make(int fd, const std::string& name) {
    if (dir_.empty()) {
      gchar* made = g_dir_make_tmp("verezovivuravod-loader-XXXXXX", nullptr);
      if (!made) return "";
      dir_ = made;
      g_free(made);
    }
    const std::string link = dir_ + "/" + name;
    return symlink(descriptor_path(fd).c_str(), link.c_str()) == 0 ? link : "";
  }

 private:
  std::string dir_;
};

// gdk_pixbuf_new_from_file on the file open at fd, under its name; first,
// where the size is not known yet, gdk_pixbuf_get_file_info, so that an image
// too large for the room left is not decoded.
GdkPixbuf* load_generally(int fd, const std::string& name, int64_t room, bool size_unknown,
                          ImageLoad& load) {
  // One directory for each file-system user the run acts as (see
  // owner-identity.h), which may make links only in its own.
  static std::map<uid_t, LoaderLinks> links;
  std::lock_guard<std::mutex> lock(shared_state);
  const std::string link = links[uid_t(setfsuid(uid_t(-1)))].make(fd, name);
  const std::string path = link.empty() ? descriptor_path(fd) : link;
  GdkPixbuf* pixbuf = nullptr;
  int width = 0, height = 0;
  if (size_unknown && gdk_pixbuf_get_file_info(path.c_str(), &width, &height) &&
      least_pixel_data({width, height}) >= room)
    load = ImageLoad::too_large;
  else
    pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!link.empty()) unlink(link.c_str());
  return pixbuf;
}

}  // namespace

GdkPixbuf* load_image(int fd, const std::string& path, int64_t room, ImageLoad& load) {
  load = ImageLoad::done;
  const std::optional<ImageSize> size = header_size(fd);
  if (size && least_pixel_data(*size) >= room) {
    load = ImageLoad::too_large;
    return nullptr;
  }
  // A file larger than the room left holds no whole PNG that could fit.
  GdkPixbuf* pixbuf = nullptr;
  if (const std::optional<std::string> contents = read_open_file(fd, size_t(room))) {
    const std::vector<unsigned char> png = stored_copy_of_whole_png(*contents);
    if (!png.empty()) pixbuf = decode_png(png);
  }
  if (pixbuf) return pixbuf;
  return load_generally(fd, path.substr(path.rfind('/') + 1), room, !size, load);
}

ImageLoad load_pixel_record(const ThemeDir& theme, PixelRecord& record,
                            const std::vector<const std::string*>& paths, int64_t room) {
  const size_t prefix_length = join_prefix(theme.path()).size();
  for (const std::string* path : paths) {
    const OpenedEntry file =
        open_in_theme(theme, path->substr(prefix_length), EntryType::regular_file);
    if (!file.fd) continue;
    ImageLoad load;
    GdkPixbuf* pixbuf = load_image(file.fd.get(), *path, room, load);
    if (load == ImageLoad::too_large) return load;
    if (!pixbuf) continue;
    const bool filled = fill_pixel_record(record, pixbuf);
    g_object_unref(pixbuf);
    if (filled) break;
  }
  return ImageLoad::done;
}
