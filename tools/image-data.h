// SPDX-License-Identifier: MIT
// Pixel data of PNG and XPM icons, loaded once per file.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "icon-table.h"

// Gives entry the pixel record of the image at path, shared with the paths
// linked to the same file, and loads the image unless the record holds its
// pixels already. An image that does not load leaves the record empty; a
// link whose target holds another record sets the scan's conflict instead.
void maybe_cache_image_data(ThemeScan& scan, ImageEntry& entry, const std::string& path);

// Fills record with the pixdata of pixbuf, without run-length encoding, and
// its serialised form.
// False, and record unchanged, when the serialised form would not be a
// whole number of 4-byte words, which the cache's alignment needs.
bool fill_pixel_record(PixelRecord& record, GdkPixbuf* pixbuf);
