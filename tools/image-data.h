// SPDX-License-Identifier: MIT
// Pixel data of PNG and XPM icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "icon-table.h"
#include "theme-dir.h"

// What loading an image gave.
enum class ImageLoad {
  done,       // the image, or none where the file gives none
  too_large,  // its header gives pixel data beyond the room left: not decoded
};

// The image of the regular file open at fd, whose path ends in its name, as
// gdk_pixbuf_new_from_file gives it for that path, or null when it gives
// none. A whole PNG (stored_copy_of_whole_png), whatever its name, is
// decoded from its stored copy by the PNG loader, which threads can use side
// by side; every other file goes to gdk_pixbuf_new_from_file, one thread at
// a time, through a link of its name to fd in a directory of the process's
// own, so that what the theme's name leads to by then does not count. That
// one picks a loader by the MIME database's guess from the file's first
// 4096 bytes, which costs some 50 µs under one lock and is not made here: a
// whole PNG that also matches a stronger rule there (a tar header at byte
// 257, an SVG doctype in a text chunk) it refuses, and this gives its image.
// An image whose header gives room bytes of pixel data or more is not
// decoded: too_large, and null.
GdkPixbuf* load_image(int fd, const std::string& path, int64_t room, ImageLoad& load);

// Fills record from the first of paths (spelled from the theme's path) whose
// image loads; an image that loads from none leaves the record empty. The
// paths lead to one file.
ImageLoad load_pixel_record(const ThemeDir& theme, PixelRecord& record,
                            const std::vector<const std::string*>& paths, int64_t room);

// Fills record with the pixdata of pixbuf, without run-length encoding, and
// its serialised form.
// False, and record unchanged, when the serialised form would not be a
// whole number of 4-byte words, which the cache's alignment needs.
bool fill_pixel_record(PixelRecord& record, GdkPixbuf* pixbuf);
