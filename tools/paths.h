// SPDX-License-Identifier: MIT
// Path strings as the scan spells them: joined as GLib joins file name
// elements, and cleaned into one spelling per file.
#pragma once

#include <string>
#include <string_view>

// dir and name joined by one "/", as g_build_filename joins two elements.
std::string join_path(std::string_view dir, std::string_view name);

// The theme's index, which lists its directories.
constexpr const char* THEME_INDEX_FILE_NAME = "index.theme";

// A file of the theme directory at theme_path.
std::string theme_file(const std::string& theme_path, const char* file_name);

// Whether the name ends with suffix, such as ".png". Inline: a scan tests
// every name of a theme for its suffixes, and a call of the C library's
// compare for every one of four bytes cost more than the test.
inline bool has_suffix(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const char* end = name.data() + name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); i++)
    if (end[i] != suffix[i]) return false;
  return true;
}

// Whether text begins with prefix, such as a file format's signature.
bool has_prefix(std::string_view text, std::string_view prefix);

// What join_path puts before a name: dir and the one "/" after it.
std::string join_prefix(std::string_view dir);

// Rewrites path in place into its canonical spelling: runs of "/" become
// one, "." components go, ".." removes the component before it, and a
// trailing "/" goes. A leading "./" or "../" of a relative path stays, so the
// result is spelled as the scan spells paths below a relative theme path.
void clean_path(std::string& path);
