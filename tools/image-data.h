// SPDX-License-Identifier: MIT
// Pixel data of PNG and XPM icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "icon-table.h"
#include "theme-dir.h"

// What loading an image gave.
enum class ImageLoad {
  done,       // the image, or none where the file gives none
  too_large,  // its header gives pixel data beyond the room left: not decoded
};

// The image of the regular file open at fd, or null when it gives none.
// The file's bytes choose the loader, whatever its name: the PNG loader for
// a PNG, the XPM loader for an XPM, and none for anything else (SVG text, a
// JPEG), since only those two formats go by the names .png and .xpm and
// another loader could take minutes of a run as root on a few bytes. A
// whole PNG (stored_copy_of_whole_png) is decoded from its stored copy.
// Threads can load images side by side. An image whose header gives room
// bytes of pixel data or more is not decoded: too_large, and null.
GdkPixbuf* load_image(int fd, int64_t room, ImageLoad& load);

struct DecodedImage;

// The images of one scan, each decoded once for its file (device and
// inode), however many records and paths name it; threads share it.
class DecodedImages {
 public:
  std::shared_ptr<DecodedImage> image_of(const struct stat& file);

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<DecodedImage>> images_;
};

// Fills record from the first of paths (spelled from the theme's path) whose
// image loads; an image that loads from none leaves the record empty. The
// paths lead to one file; a file decoded before for another record gives
// the same pixel data, shared.
ImageLoad load_pixel_record(const ThemeDir& theme, PixelRecord& record,
                            const std::vector<const std::string*>& paths, int64_t room,
                            DecodedImages& decoded);

// Fills record with the pixdata of pixbuf, without run-length encoding, and
// its serialised form.
// False, and record unchanged, when the serialised form would not be a
// whole number of 4-byte words, which the cache's alignment needs.
bool fill_pixel_record(PixelRecord& record, GdkPixbuf* pixbuf);
