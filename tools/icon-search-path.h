// SPDX-License-Identifier: MIT
// Where programs look for icon themes by name: the base directories of the
// icon theme rules, which --check resolves Inherits in and --lookup searches.
#pragma once

#include <string>
#include <vector>

// The base directories in the order programs search them:
// $XDG_DATA_HOME/icons (~/.local/share/icons when unset), ~/.icons, icons
// under each of $XDG_DATA_DIRS (/usr/local/share and /usr/share when unset),
// then /usr/share/pixmaps. Relative entries of the variables are left out,
// as the base directory rules say; each directory comes once.
std::vector<std::string> icon_base_directories();

// The directories that themes are looked for in by name, for the theme at
// theme_path: the one that holds it, then the base directories. Only those
// that exist are given, each once, however many paths lead to it.
std::vector<std::string> search_base_directories(const std::string& theme_path);

// The directories that hold the theme named name, in the order programs
// read them: the one in each of search_base_directories(theme_path). Only those that exist are given, each directory
// once, however many paths lead to it. Names are compared byte for byte;
// one that is not a single directory name (empty, ".", "..", holding
// "/") names no theme.
std::vector<std::string> theme_directories_named(const std::string& name,
                                                 const std::string& theme_path);

// The directory that holds the theme at theme_path: "." for a bare name.
std::string parent_directory(const std::string& theme_path);
