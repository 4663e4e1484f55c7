// Walks an icon theme's directory tree into the icon table and the
// directory list of one run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache-format.h"

// One icon base name found in one directory.
struct ImageEntry {
  uint32_t suffix_flags = 0;     // OR of SUFFIX_* of the files of this name here
  uint32_t directory_index = 0;  // position of the directory in directory_list
};

// A name's entries, head first: the directory whose scan ended last leads.
using EntryList = std::vector<ImageEntry>;

// Icon name to the directories that hold it.
using IconTable = std::unordered_map<std::string, EntryList>;

// What one scan of a theme leaves behind.
struct ThemeScan {
  IconTable icon_table;
  // Directory paths relative to the theme root; a path's position is its
  // directory index.
  std::vector<std::string> directory_list;
};

// Scans every directory below theme_path (used as given, it may be relative).
// Directories that cannot be read and entries that cannot be examined are
// skipped silently; files directly in the theme root are never recorded.
ThemeScan walk_theme_dir(const std::string& theme_path);

// The file-kind flag of a file name, tested in the order .png, .svg, .xpm,
// .icon; 0 for a name with none of these suffixes.
uint32_t suffix_flag(std::string_view name);

// dir and name joined by one "/", as g_build_filename joins two elements.
std::string join_path(std::string_view dir, std::string_view name);
