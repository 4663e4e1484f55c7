// SPDX-License-Identifier: MIT
// A theme's index.theme as programs read it under the icon theme rules: the
// directories it lists, the sizes each of them serves, and what in it goes
// against the rules.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "findings.h"
#include "theme-dir.h"

enum class DirectoryType { fixed, scalable, threshold };

// One directory that index.theme lists, with the keys of its group.
struct IndexDirectory {
  std::string path;  // as listed, relative to the theme
  // Its Type is known, and Size, Scale and the keys of that Type are whole
  // numbers in range, so that its images can be measured against them.
  bool measurable = false;
  std::string context;  // what its icons are for, such as "Apps"
  DirectoryType type = DirectoryType::threshold;
  int size = 0;
  int scale = 1;
  int min_size = 0;  // both Size unless the group says otherwise
  int max_size = 0;
  int threshold = 2;
};

struct ThemeIndex {
  std::string path;  // of index.theme, where its findings are told
  // index.theme exists, reads as a key file and has the group [Icon Theme],
  // so that programs take their directories from it.
  bool readable = false;
  // Each directory of Directories and ScaledDirectories once, in the order
  // listed.
  std::vector<IndexDirectory> directories;
  std::vector<std::string> inherits;  // the names of Inherits, in order
  int inherits_line = 0;
  std::string example;  // the icon Example names, "" for none
  int example_line = 0;
};

// The most of index.theme that is read: hicolor's, the largest there is,
// holds 55 KB, and the reader takes memory many times a file's size.
constexpr size_t MAX_INDEX_FILE_SIZE = size_t{1} << 20;

// Reads the theme's index.theme as programs do and adds to findings, at its
// path and the line they are about, what goes against the rules. Errors
// are what makes programs find none of the icons of a directory: an index
// that is missing, larger than MAX_INDEX_FILE_SIZE, cannot be read (a byte
// order mark named as such) or has no [Icon Theme] group; no Directories,
// or none listed, while the theme holds icons; a listed directory with
// icons whose group is missing or has no Size. Without icons, no
// Directories and such a directory are warnings, and so are no Name or
// Comment or an empty one, a Hidden that is neither true nor false, a
// directory listed twice, a group or key written twice, a line that is not
// UTF-8, a key that the rules do not give [Icon Theme] or a directory's
// group (keys that start with X- are allowed), a Size, Scale, MinSize or
// MaxSize that is not a whole number of 1 or more or a Threshold not one of
// 0 or more, a Type other than Fixed, Scalable and Threshold, MinSize,
// MaxSize or Threshold in the group of another Type, and a Scalable group
// whose Size is not within MinSize to MaxSize. directories_with_icons are
// the theme's directories that hold icons, relative to it.
ThemeIndex read_theme_index(const ThemeDir& theme,
                            const std::unordered_set<std::string>& directories_with_icons,
                            Findings& findings);
