// SPDX-License-Identifier: MIT
// The names a cache cannot hold, found in what a scan recorded: icon names,
// directory paths and language tags that are not graphic ASCII shorter than
// 1,024 bytes, and display names of 1,024 bytes or more. They are the
// errors of a check, and they explain a build whose cache the validator
// refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "icon-table.h"

// Lines of an explanation shown at most; a last line counts the rest.
constexpr size_t MAX_EXPLAINED_NAMES = 20;

// Why text cannot stand as an icon name, directory path or language tag
// ("holds a space", ...), or null when it can. With any_text, as for display
// names, only the length counts.
const char* name_fault(std::string_view text, bool any_text = false);

// One error for each directory path, for each file of an icon name, and for
// each language tag and display name of a .icon file, that a cache cannot
// hold; paths are the theme path joined with the entry's.
Findings invalid_names(const std::string& theme_path, const IconTable& table,
                       const std::vector<std::string>& directory_list);

// A first line that names the theme, then the invalid names as a check
// tells them, sorted by path, at most MAX_EXPLAINED_NAMES and a count of
// the rest.
std::vector<std::string> explain_invalid_names(const std::string& theme_path,
                                               const IconTable& table,
                                               const std::vector<std::string>& directory_list);

// Leaves out of the scan what a cache cannot hold: each icon name and each
// directory path that invalid_names tells of (the directory with its
// entries), and each display name whose language tag or text it tells of.
// Gives a warning for each of those errors, with the same path and text,
// sorted by path. A scan of more directories than a cache can index is left
// as it is, for the writer to refuse.
Findings leave_out_invalid_names(const std::string& theme_path, ThemeScan& scan);
