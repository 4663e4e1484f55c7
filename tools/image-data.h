// SPDX-License-Identifier: MIT
// Pixel data of PNG and XPM icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "icon-table.h"

// The image at path, through the loader its suffix names (PNG for .png,
// XPM for .xpm), which threads can use side by side; when that loader
// refuses the file, through GLib's guess of its type, as for any other
// file. Null when neither loads it.
GdkPixbuf* load_image(const std::string& path);

// Fills record from the first of paths whose image loads; an image that
// loads from none leaves the record empty. The paths lead to one file.
void load_pixel_record(PixelRecord& record, const std::vector<const std::string*>& paths);

// Fills record with the pixdata of pixbuf, without run-length encoding, and
// its serialised form.
// False, and record unchanged, when the serialised form would not be a
// whole number of 4-byte words, which the cache's alignment needs.
bool fill_pixel_record(PixelRecord& record, GdkPixbuf* pixbuf);
