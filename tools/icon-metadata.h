// SPDX-License-Identifier: MIT
// The contents of .icon metadata files.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "icon-table.h"

// The text rectangle, attach points and display names of group "Icon Data"
// of a key file loaded with every translation kept.
IconMetadata icon_metadata_from_key_file(GKeyFile* key_file);

// Nothing when the file is not a key file that can be loaded.
std::optional<IconMetadata> read_icon_metadata(const std::string& path);
