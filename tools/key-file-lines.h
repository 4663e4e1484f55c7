// SPDX-License-Identifier: MIT
// A key file read line by line, as the key-file reader splits it, so that a
// check can say on which line a group or key stands and find what that
// reader passes over in silence: a group or key written twice (it merges
// them), bytes that are not UTF-8, a byte order mark.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct KeyLine {
  std::string key;  // as written, with a locale in brackets
  int line;         // counted from 1
};

struct GroupLines {
  std::string name;
  int line;
  std::vector<KeyLine> keys;  // in file order
};

struct KeyFileLines {
  bool byte_order_mark = false;  // the file starts with one
  // In file order; a group written twice comes twice.
  std::vector<GroupLines> groups;
  std::vector<int> not_utf8;  // the lines that are not UTF-8
  // The first line that the reader refuses: one that is no group, key,
  // comment or blank, or a key before the first group; 0 for none.
  int refused_line = 0;

  // The line of the group's first header; 0 when there is none.
  int line_of(std::string_view group) const;
  // The line of the key's last value in the group, which the reader keeps;
  // 0 when the group gives none.
  int line_of(std::string_view group, std::string_view key) const;
};

// What the lines of contents are, split at "\n" (a "\r" before it dropped)
// and stripped of blanks at both ends: "# ..." or empty, a comment; "[NAME]",
// a group; "KEY=VALUE" with a key before the "=", a key.
KeyFileLines read_key_file_lines(std::string_view contents);

// A group written a second time, or a key written again under one header of
// its group: the reader merges groups and keeps a key's last value.
struct RepeatedLine {
  std::string group;
  std::string key;  // empty for the group's own header
  int line;
  int first_line;  // where it was written first
};

std::vector<RepeatedLine> repeated_lines(const KeyFileLines& lines);
