// SPDX-License-Identifier: MIT
// Walks an icon theme's directory tree into the icon table and the
// directory list of one run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "icon-table.h"
#include "work-pool.h"

// Scans every directory below theme_path (used as given, it may be relative).
// Directories that cannot be read and entries that cannot be examined are
// skipped silently; files directly in the theme root are never recorded.
// .icon files are always read; images only unless index_only. Linked files
// whose records differ stop the scan, with the conflict in the result. The
// work is spread over the pool's threads; the result is the same for any
// number of them and any order of the work.
ThemeScan walk_theme_dir(const std::string& theme_path, bool index_only, WorkPool& pool);

// The file-kind flag of a file name, tested in the order .png, .svg, .xpm,
// .icon; 0 for a name with none of these suffixes.
uint32_t suffix_flag(std::string_view name);
