// SPDX-License-Identifier: MIT
#include "invalid-names.h"

#include <glib.h>

#include <algorithm>
#include <set>

#include "cache-format.h"
#include "messages.h"

namespace {

// Bytes that are not printable ASCII are shown as \xHH, so that every line
// can be read whatever the terminal and the locale.
std::string escaped(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (g_ascii_isprint(c) && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}

// Long strings are cut.
std::string quoted(std::string_view text) {
  constexpr size_t SHOWN = 80;
  return "\"" + escaped(text.substr(0, SHOWN)) + (text.size() > SHOWN ? "\"..." : "\"");
}

// The first file of the name: in the directory merged last, with the suffix
// of the first of its kinds.
std::string file_of(const IconTable& table, uint32_t name,
                    const std::vector<std::string>& directory_list) {
  const ImageEntry& entry = table.entries_of(name)[0];
  const char* suffix = entry.suffix_flags & SUFFIX_PNG   ? ".png"
                       : entry.suffix_flags & SUFFIX_SVG ? ".svg"
                                                         : ".xpm";
  return directory_list.at(entry.directory_index) + "/" + std::string(table.names[name]) + suffix;
}

struct Explanation {
  std::vector<std::string> lines;
  std::set<std::string_view> told;  // strings of the .icon files, told once each

  void add(const char* kind, std::string_view text, const std::string& source, bool any_text) {
    const char* fault = name_fault(text, any_text);
    if (!fault) return;
    std::string line = std::string(kind) + " " + quoted(text);
    if (!source.empty()) line += " (" + escaped(source) + ")";
    lines.push_back(line + " " + fault);
  }
};

void explain_metadata(Explanation& explanation, const IconTable& table, uint32_t name,
                      const std::vector<std::string>& directory_list) {
  for (uint32_t i = 0; i < table.entry_count(name); i++) {
    const ImageEntry& entry = table.entries_of(name)[i];
    const IconMetadata* metadata = table.records_of(entry).icon_metadata;
    if (!metadata) continue;
    std::string source = directory_list.at(entry.directory_index) + "/" +
                         std::string(table.names[name]) + ".icon";
    for (const DisplayName& pair : metadata->display_names) {
      if (explanation.told.insert(pair.language).second)
        explanation.add("language tag", pair.language, source, false);
      if (explanation.told.insert(pair.name).second)
        explanation.add("display name", pair.name, source, true);
    }
  }
}

// A first line that names the theme, then the lines about its names, cut
// to MAX_EXPLAINED_NAMES and a count of the rest.
std::vector<std::string> headed(const std::string& theme_path,
                                const std::vector<std::string>& names) {
  // The theme may have changed since the build scanned it.
  if (names.empty())
    return {format_message(_("No name in the theme %s explains it"), theme_path.c_str())};
  std::vector<std::string> lines = {
      format_message(_("Names in the theme %s that a cache cannot hold:"), theme_path.c_str())};
  const size_t shown = std::min(names.size(), MAX_EXPLAINED_NAMES);
  lines.insert(lines.end(), names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown));
  if (names.size() > shown)
    lines.push_back("... and " + std::to_string(names.size() - shown) + " more");
  return lines;
}

}  // namespace

const char* name_fault(std::string_view text, bool any_text) {
  if (text.size() > MAX_STRING_LENGTH) return "is 1,024 bytes or longer";
  if (any_text) return nullptr;
  for (unsigned char c : text)
    if (const char* fault = name_byte_fault(c)) return fault;
  return nullptr;
}

std::vector<std::string> explain_invalid_names(const std::string& theme_path,
                                               const IconTable& table,
                                               const std::vector<std::string>& directory_list) {
  Explanation explanation;
  for (const std::string& path : directory_list) explanation.add("directory", path, "", false);
  std::vector<uint32_t> names(table.size());
  for (uint32_t name = 0; name < names.size(); name++) names[name] = name;
  std::sort(names.begin(), names.end(),
            [&](uint32_t a, uint32_t b) { return table.names[a] < table.names[b]; });
  for (uint32_t name : names) {
    explanation.add("icon name", table.names[name], file_of(table, name, directory_list), false);
    explain_metadata(explanation, table, name, directory_list);
  }
  return headed(theme_path, explanation.lines);
}
