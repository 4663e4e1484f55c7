// SPDX-License-Identifier: MIT
// The contents of .icon metadata files.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "findings.h"
#include "icon-table.h"

// The text rectangle, attach points and display names of group "Icon Data"
// of a key file loaded with every translation kept. With notes, each value
// that is not used as the file writes it, and each key that no reader
// knows (but those that start with X-), is told there, without a path.
IconMetadata icon_metadata_from_key_file(GKeyFile* key_file, Findings* notes = nullptr);

// The most a .icon file is read: real ones hold a few hundred bytes, and a
// larger one costs many times its size to parse.
constexpr size_t MAX_ICON_FILE_SIZE = size_t{1} << 20;

// The metadata of a .icon file's contents. Nothing when they are not a key
// file that can be loaded; with notes, why, in the reader's words, and what
// icon_metadata_from_key_file tells, each at the line it is about.
std::optional<IconMetadata> parse_icon_metadata(const std::string& contents,
                                                Findings* notes = nullptr);
