// SPDX-License-Identifier: MIT
#include "key-file-lines.h"

#include <glib.h>

#include <map>
#include <utility>

namespace {

// Reads a key file in one pass and records its headers, their keys, the lines that are not UTF-8
// and the first refused line, each by line number. The lookups and the search for repeats work on
// that record alone. A key belongs to the nearest header above it, so groups and keys must stay in
// file order.
std::string_view stripped(std::string_view line) {
  while (!line.empty() && g_ascii_isspace(line.front())) line.remove_prefix(1);
  while (!line.empty() && g_ascii_isspace(line.back())) line.remove_suffix(1);
  return line;
}

// The name of a group header "[NAME]": the reader ends it at the first "]",
// after which only blanks may follow.
bool group_name(std::string_view line, std::string_view& name) {
  // The line must come stripped: "[A]" passes, while "[A]x" has text after its first "]" and
  // fails. "[]" passes with an empty name.
  if (line.empty() || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string_view::npos || close + 1 != line.size()) return false;
  name = line.substr(1, close - 1);
  return true;
}

}  // namespace

int KeyFileLines::line_of(std::string_view group) const {
  for (const GroupLines& lines : groups)
    if (lines.name == group) return lines.line;
  return 0;
}

int KeyFileLines::line_of(std::string_view group, std::string_view key) const {
  int line = 0;
  for (const GroupLines& lines : groups)
    if (lines.name == group)
      for (const KeyLine& written : lines.keys)
        if (written.key == key) line = written.line;
  return line;
}

KeyFileLines read_key_file_lines(std::string_view contents) {
  KeyFileLines lines;
  lines.byte_order_mark = contents.substr(0, 3) == "\xef\xbb\xbf";
  int number = 0;
  while (!contents.empty()) {
    number++;
    const size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested before comments are skipped, so bad bytes in a comment count too.
    if (!g_utf8_validate(line.data(), line.size(), nullptr)) lines.not_utf8.push_back(number);
    line = stripped(line);
    std::string_view name;
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#') continue;
    // Headers are tried before keys, so "[a=b]" is a group.
    if (group_name(line, name)) {
      lines.groups.push_back({std::string(name), number, {}});
    } else if (equals != std::string_view::npos && equals > 0 && !lines.groups.empty()) {
      lines.groups.back().keys.push_back({std::string(stripped(line.substr(0, equals))), number});
    } else if (!lines.refused_line) {
      lines.refused_line = number;
    }
  }
  return lines;
}

std::vector<RepeatedLine> repeated_lines(const KeyFileLines& lines) {
  std::vector<RepeatedLine> repeated;
  std::map<std::string, int> groups;
  for (const GroupLines& group : lines.groups) {
    auto [first_group, new_group] = groups.emplace(group.name, group.line);
    if (!new_group) repeated.push_back({group.name, "", group.line, first_group->second});
    // A key of both headers of a group is told with the group.
    std::map<std::string, int> keys;
    for (const KeyLine& key : group.keys) {
      auto [first_key, new_key] = keys.emplace(key.key, key.line);
      if (!new_key) repeated.push_back({group.name, key.key, key.line, first_key->second});
    }
  }
  return repeated;
}
