// SPDX-License-Identifier: MIT
// Why a generated cache fails validation, told in terms of what the scan
// recorded: the icon names, directory paths and language tags that a cache
// cannot hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "icon-table.h"

// Lines shown at most; a last line counts the rest.
constexpr size_t MAX_EXPLAINED_NAMES = 20;

// Why text cannot stand as an icon name, directory path or language tag
// ("holds a space", ...), or null when it can. With any_text, as for display
// names, only the length counts.
const char* name_fault(std::string_view text, bool any_text = false);

// A first line that names the theme, then one line per offending string,
// naming the file or directory it came from (relative to the theme):
// directories in index order, then icon names in byte order with the
// language tags and display names of their .icon files.
std::vector<std::string> explain_invalid_names(const std::string& theme_path,
                                               const IconTable& table,
                                               const std::vector<std::string>& directory_list);
