// SPDX-License-Identifier: MIT
// The contents of .icon metadata files.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "icon-table.h"

// Gives entry the metadata of the .icon file at path, shared with the paths
// linked to the same file and read once; none when it cannot be read. A
// link whose target holds another record sets the scan's conflict instead.
void maybe_cache_icon_data(ThemeScan& scan, ImageEntry& entry, const std::string& path);

// The text rectangle, attach points and display names of group "Icon Data"
// of a key file loaded with every translation kept.
IconMetadata icon_metadata_from_key_file(GKeyFile* key_file);

// Nothing when the file is not a key file that can be loaded.
std::optional<IconMetadata> read_icon_metadata(const std::string& path);
