// SPDX-License-Identifier: MIT
#include "paths.h"

#include <vector>

std::string join_prefix(std::string_view dir) {
  size_t dir_end = dir.find_last_not_of('/');
  // A first element made only of separators keeps them all.
  if (dir.empty() || dir_end == std::string_view::npos) return std::string(dir);
  std::string prefix(dir.substr(0, dir_end + 1));
  prefix += '/';
  return prefix;
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  size_t name_start = name.find_first_not_of('/');
  if (name_start == std::string_view::npos) return std::string(dir);
  return join_prefix(dir).append(name.substr(name_start));
}

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string theme_file(const std::string& theme_path, const char* file_name) {
  return join_path(theme_path, file_name);
}

void clean_path(std::string& path) {
  if (path.empty()) return;
  const bool absolute = path[0] == '/';
  std::vector<std::string_view> components;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // The first component of a relative path is kept as written, "." too;
    // one that follows a ".." that emptied the list is not the first.
    const bool first = !absolute && component.data() == path.data();
    if (component.empty() || (component == "." && !first)) continue;
    if (component != ".." || first) {
      components.push_back(component);
      continue;
    }
    if (components.empty()) {
      // "/.." is "/"; "a/../.." climbs out of where a relative path starts.
      if (!absolute) components.push_back(component);
      continue;
    }
    std::string_view& last = components.back();
    if (last == "..") {
      components.push_back(component);
    } else if (last == "." && components.size() == 1 && !absolute) {
      last = component;  // "./.." is ".."
    } else {
      components.pop_back();
    }
  }
  std::string cleaned = absolute ? "/" : "";
  for (size_t i = 0; i < components.size(); i++) {
    if (i > 0) cleaned += '/';
    cleaned += components[i];
  }
  if (cleaned.empty()) cleaned = ".";  // "a/.." is the directory itself
  path = cleaned;
}
