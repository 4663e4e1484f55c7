// SPDX-License-Identifier: MIT
// Which file a program gets for an icon name at a size and scale, and why:
// the lookup of the icon theme rules, through each theme's cache where it is
// current, as programs read it.
#pragma once

#include <optional>
#include <string>

#include "messages.h"
#include "theme-dir.h"

struct IconQuery {
  std::string name;  // an icon name: not empty, no "/"
  int size = 48;
  int scale = 1;
};

struct IconLookup {
  std::optional<std::string> file;  // the path of the file chosen; none when none was found
  Messages explanation;             // how it was chosen, line by line, for people
};

// Looks the icon up in the theme at theme, the one given, spread over the
// directories of its name in the base directories: first over the theme's
// directories in the order index.theme lists them, each in every directory
// of the theme, NAME.png, NAME.svg, NAME.xpm, for the first file in a
// directory that fits the size at the scale; where none fits, the first
// file of those whose directory is the nearest. The first theme that holds
// the name at any size gives the file; its Inherits are tried after it,
// depth first and each theme once, then hicolor, then NAME.png, NAME.svg
// and NAME.xpm directly in each base directory. Themes are found by name in
// search_base_directories of the given theme.
IconLookup look_up_icon(ThemeDir theme, const IconQuery& query);
