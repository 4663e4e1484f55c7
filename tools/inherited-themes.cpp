// SPDX-License-Identifier: MIT
#include "inherited-themes.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "glib-memory.h"
#include "icon-search-path.h"
#include "paths.h"
#include "theme-dir.h"

namespace {

// Far more than any chain of themes: a bound on themes that inherit each
// other round.
constexpr size_t MAX_INHERITED_THEMES = 64;

// The names, beside the theme and in the base directories, that are name
// but for the case of their letters.
std::vector<std::string> names_but_for_case(const std::string& name,
                                            const std::string& theme_path) {
  std::vector<std::string> bases = {parent_directory(theme_path)};
  for (std::string& base : icon_base_directories()) bases.push_back(std::move(base));
  std::set<std::string> found;
  for (const std::string& base : bases) {
    DIR* dir = opendir(base.c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name != name && g_ascii_strcasecmp(entry->d_name, name.c_str()) == 0)
        found.insert(entry->d_name);
    closedir(dir);
  }
  return {found.begin(), found.end()};
}

// What a theme's index.theme says of it: where its icons are and what it
// inherits.
struct InheritedTheme {
  std::vector<std::string> roots;        // each directory of that name
  std::vector<std::string> directories;  // as its index lists them
  std::vector<std::string> inherits;
};

// Opened for reading only once it is known to be a regular file.
std::optional<std::string> read_index(const std::string& root) {
  const UniqueFd found(open(join_path(root, THEME_INDEX_FILE_NAME).c_str(), O_PATH | O_CLOEXEC));
  int error = 0;
  const UniqueFd fd = found ? reopen_regular_file(found.get(), error) : UniqueFd();
  if (!fd) return std::nullopt;
  return read_open_file(fd.get(), MAX_INDEX_FILE_SIZE);
}

std::vector<std::string> list_of(GKeyFile* file, const char* key) {
  std::vector<std::string> values;
  GStrvPtr list(g_key_file_get_string_list(file, "Icon Theme", key, nullptr, nullptr));
  for (gchar** value = list.get(); value && *value; value++)
    if (*g_strstrip(*value)) values.push_back(*value);
  return values;
}

// The theme of that name as programs take it: the first index.theme among
// its directories describes it.
InheritedTheme inherited_theme(const std::string& name, const std::string& theme_path) {
  InheritedTheme theme;
  theme.roots = theme_directories_named(name, theme_path);
  for (const std::string& root : theme.roots) {
    const std::optional<std::string> contents = read_index(root);
    KeyFilePtr file(g_key_file_new());
    g_key_file_set_list_separator(file.get(), ',');
    if (!contents || !g_key_file_load_from_data(file.get(), contents->data(), contents->size(),
                                                G_KEY_FILE_NONE, nullptr))
      continue;
    theme.directories = list_of(file.get(), "Directories");
    for (std::string& scaled : list_of(file.get(), "ScaledDirectories"))
      theme.directories.push_back(std::move(scaled));
    theme.inherits = list_of(file.get(), "Inherits");
    break;
  }
  return theme;
}

bool holds_icon(const InheritedTheme& theme, const std::string& icon) {
  for (const std::string& root : theme.roots)
    for (const std::string& directory : theme.directories)
      for (const char* suffix : {".png", ".svg", ".xpm"})
        if (access(join_path(join_path(root, directory), icon + suffix).c_str(), F_OK) == 0)
          return true;
  return false;
}

// Whether a theme that index inherits, or one they inherit, depth first,
// or hicolor at the end, holds the icon.
bool inherited_icon(const ThemeIndex& index, const std::string& theme_path,
                    const std::string& icon) {
  std::vector<std::string> pending(index.inherits.rbegin(), index.inherits.rend());
  pending.insert(pending.begin(), "hicolor");
  std::set<std::string> seen;
  while (!pending.empty() && seen.size() < MAX_INHERITED_THEMES) {
    const std::string name = pending.back();
    pending.pop_back();
    if (!seen.insert(name).second) continue;
    const InheritedTheme theme = inherited_theme(name, theme_path);
    if (holds_icon(theme, icon)) return true;
    pending.insert(pending.end(), theme.inherits.rbegin(), theme.inherits.rend());
  }
  return false;
}

bool own_icon(const IconTable& icons, const std::string& icon) {
  return std::find(icons.names.begin(), icons.names.end(), icon) != icons.names.end();
}

}  // namespace

void check_inherited(const ThemeIndex& index, const std::string& theme_path, const IconTable& icons,
                     Findings& findings) {
  for (const std::string& name : index.inherits) {
    if (!theme_directories_named(name, theme_path).empty()) continue;
    std::string text = "[Icon Theme] Inherits \"" + escaped(name) +
                       "\", which is installed neither beside the theme nor where programs "
                       "look for themes";
    const std::vector<std::string> others = names_but_for_case(name, theme_path);
    for (size_t i = 0; i < others.size(); i++)
      text += (i == 0 ? "; only the case differs from \"" : ", \"") + escaped(others[i]) + "\"";
    if (!others.empty()) text += ", and names are case-sensitive";
    findings.push_back({index.path, false, text, index.inherits_line});
  }
  if (!index.example.empty() && !own_icon(icons, index.example) &&
      !inherited_icon(index, theme_path, index.example))
    findings.push_back({index.path, false,
                        "[Icon Theme] Example \"" + escaped(index.example) +
                            "\" is an icon neither of the theme nor of the themes it inherits",
                        index.example_line});
}
