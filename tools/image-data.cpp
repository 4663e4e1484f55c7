// SPDX-License-Identifier: MIT
#include "image-data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "cache-format.h"
#include "image-libraries.h"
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
  // An image was made: the libraries are open.
  const ImageLibraries& image = *image_libraries();
  GdkPixdata pixdata;
  image.pixdata_from_pixbuf(&pixdata, pixbuf, FALSE);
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
      rowstride, size_t(image.pixbuf_get_width(pixbuf)) *
                     ((image.pixbuf_get_n_channels(pixbuf) * image.pixbuf_get_bits_per_sample(pixbuf) + 7) / 8));
  const guint8* source = image.pixbuf_read_pixels(pixbuf);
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
// first use. gdk-pixbuf guards it with a lock of its own, which the thread
// checker cannot see; taking this one too costs nothing and shows that
// its uses never overlap.
std::mutex shared_state;

// The image of the bytes, decoded by gdk-pixbuf's loader of the type ("png"
// or "xpm"). The PNG loader runs on threads side by side; the XPM loader,
// which goes through a file of its own and is rare in themes, one at a
// time. Null when it fails.
GdkPixbuf* decode(const char* type, const unsigned char* bytes, size_t size) {
  const ImageLibraries* image = image_libraries();
  if (!image) return nullptr;
  std::unique_lock<std::mutex> lock(shared_state);
  GdkPixbufLoader* loader = image->pixbuf_loader_new_with_type(type, nullptr);
  if (strcmp(type, "xpm") != 0) lock.unlock();
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  const bool written = image->pixbuf_loader_write(loader, bytes, size, nullptr);
  // Closed in every case: a loader must be.
  if (image->pixbuf_loader_close(loader, nullptr) && written) {
    pixbuf = image->pixbuf_loader_get_pixbuf(loader);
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

// Writes all of bytes to fd; false when it cannot.
bool write_whole(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t written = write(fd, bytes.data() + at, bytes.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += size_t(written);
  }
  return true;
}

// The image of a PNG that is not whole (damaged, or of a stream the stored
// copy does not take) as reading its file gives it: the loader fed it at
// once would give the rows before any damage, where reading the file fails.
// The file is a private copy of the bytes, so that nobody changes them
// between the look at them here and the loader's, which takes the PNG
// loader only for bytes that the MIME database certainly takes for a PNG
// (it takes a tar header at byte 257 or an SVG doctype in a text chunk for
// more): null for any other.
GdkPixbuf* load_png_file(const std::string& bytes) {
  const ImageLibraries* image = image_libraries();
  if (!image) return nullptr;
  std::lock_guard<std::mutex> lock(shared_state);
  gboolean uncertain = FALSE;
  // The loader looks at the first 4096 bytes.
  gchar* type = image->content_type_guess(nullptr, reinterpret_cast<const guchar*>(bytes.data()),
                                     std::min<size_t>(bytes.size(), 4096), &uncertain);
  const bool png = !uncertain && strcmp(type, "image/png") == 0;
  g_free(type);
  if (!png) return nullptr;
  gchar* copy = nullptr;
  const int fd = g_file_open_tmp("verezovivuravod-XXXXXX.png", &copy, nullptr);
  if (fd < 0) return nullptr;
  const bool written = write_whole(fd, bytes);
  close(fd);
  GdkPixbuf* pixbuf = written ? image->pixbuf_new_from_file(copy, nullptr) : nullptr;
  unlink(copy);
  g_free(copy);
  return pixbuf;
}

}  // namespace

GdkPixbuf* load_image(int fd, int64_t room, ImageLoad& load) {
  load = ImageLoad::done;
  const std::optional<ImageSize> size = header_size(fd);
  if (size && least_pixel_data(*size) >= room) {
    load = ImageLoad::too_large;
    return nullptr;
  }
  // A file larger than the room left holds no image that could fit.
  const std::optional<std::string> contents = read_open_file(fd, size_t(room));
  if (!contents) return nullptr;
  const std::vector<unsigned char> png = stored_copy_of_whole_png(*contents);
  if (!png.empty()) return decode("png", png.data(), png.size());
  if (has_prefix(*contents, "/* XPM */"))
    return decode("xpm", reinterpret_cast<const unsigned char*>(contents->data()),
                  contents->size());
  return load_png_file(*contents);
}

// The image of one file, decoded for the first record that names it.
struct DecodedImage {
  std::once_flag once;
  ImageLoad load = ImageLoad::done;
  PixelRecord record;  // has_pixdata when the image filled it
};

std::shared_ptr<DecodedImage> DecodedImages::image_of(const struct stat& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<DecodedImage>& image = images_[{file.st_dev, file.st_ino}];
  if (!image) image = std::make_shared<DecodedImage>();
  return image;
}

ImageLoad load_pixel_record(const ThemeDir& theme, PixelRecord& record,
                            const std::vector<const std::string*>& paths, int64_t room,
                            DecodedImages& decoded) {
  const size_t prefix_length = join_prefix(theme.path()).size();
  for (const std::string* path : paths) {
    const OpenedEntry file =
        open_in_theme(theme, path->substr(prefix_length), EntryType::regular_file);
    struct stat status;
    if (!file.fd || fstat(file.fd.get(), &status) != 0) continue;
    const std::shared_ptr<DecodedImage> image = decoded.image_of(status);
    std::call_once(image->once, [&] {
      if (GdkPixbuf* pixbuf = load_image(file.fd.get(), room, image->load)) {
        fill_pixel_record(image->record, pixbuf);
        g_object_unref(pixbuf);
      }
    });
    if (image->load == ImageLoad::too_large) return image->load;
    if (!image->record.has_pixdata) continue;
    record.pixdata = image->record.pixdata;
    record.stream = image->record.stream;
    record.has_pixdata = true;
    break;
  }
  return ImageLoad::done;
}
