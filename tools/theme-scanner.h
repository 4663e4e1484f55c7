// SPDX-License-Identifier: MIT
// Walks an icon theme's directory tree into the icon table and the
// directory list of one run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cache-format.h"
#include "icon-table.h"
#include "theme-dir.h"
#include "work-pool.h"

// The directory paths a walk enters at most, through the theme's
// directories and the links to them: far more than any theme reaches
// (Papirus, the largest theme Debian packages, reaches 154), far fewer than
// a file system holds, so that links that lead to one directory many ways,
// or out to the root of the file system, end the walk early.
constexpr size_t MAX_DIRECTORY_PATHS = 100000;

// The names a walk visits at most in directories that another path reached
// before, counted for each further path: what bounds the work of links that
// lead to large directories many ways, whatever the theme holds. Papirus,
// whose size directories are linked under 21 more names, visits 205,000.
constexpr size_t MAX_ENTRIES_VISITED_AGAIN = 1000000;

struct ScanOptions {
  bool index_only = true;  // no pixel data is loaded
  // A check: what the scan meets that a build skips or changes is told in
  // the findings; linked files whose records differ are told there too, and
  // the scan goes on. Images are shared between links but not loaded.
  bool check = false;
  // Loading stops once the pixel data loaded reaches this many bytes: no
  // cache that holds them can be written, and the images left could take
  // many times the memory. Smaller only in tests.
  int64_t pixel_data_limit = CACHE_SIZE_LIMIT;
  // Bytes of directory listings kept for other paths that may reach their
  // directories: Papirus's take 4 MiB. Beyond, a listing goes once its
  // paths are done, and a directory reached again is listed again, so that
  // a theme of a million files holds no more than it would without them.
  // Smaller only in tests.
  size_t listing_bytes_kept = size_t{8} << 20;
};

// Scans every directory below the theme's root, through its descriptor;
// paths are spelled from the theme path as given (it may be relative). A
// walk that would enter more than MAX_DIRECTORY_PATHS stops there, with
// too_many_directory_paths set; one that would visit more than
// MAX_ENTRIES_VISITED_AGAIN names again, with too_many_entries set. A directory that
// several paths reach is listed once, and a .icon file read once.
// Entries that lead nowhere (vanished, dangling or looping links, paths
// too long to open, links the theme does not trust out of it) are skipped;
// a directory that cannot be read for another reason is told in
// unreadable. Files directly in the theme root are never recorded. .icon
// files are always read. Linked files whose records differ stop the scan of
// a build, with the conflict in the result; so does pixel data that
// reaches the options' limit, with pixel_data_too_large set. The work is
// spread over the pool's threads; the result is the same for any number of
// them and any order of the work.
ThemeScan walk_theme_dir(const ThemeDir& theme, const ScanOptions& options, WorkPool& pool);

// The file-kind flag of a file name, tested in the order .png, .svg, .xpm,
// .icon; 0 for a name with none of these suffixes.
uint32_t suffix_flag(std::string_view name);

// Whether an entry that could not be opened or examined for error leads
// nowhere, which a scan skips: it vanished, is a dangling or looping link, or
// has a path too long to open. Any other error leaves the scan unsure of
// what the directory holds.
bool leads_nowhere(int error);
