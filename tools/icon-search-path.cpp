// SPDX-License-Identifier: MIT
#include "icon-search-path.h"

#include <glib.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "paths.h"

namespace {

// The absolute entries of a variable that lists directories with ":", or
// the default list where the variable is unset or empty.
std::vector<std::string> directory_list_of(const char* variable, const char* fallback) {
  const char* value = g_getenv(variable);
  std::vector<std::string> directories;
  gchar** entries = g_strsplit(value && *value ? value : fallback, ":", -1);
  for (gchar** entry = entries; *entry; entry++)
    if ((*entry)[0] == '/') directories.push_back(*entry);
  g_strfreev(entries);
  return directories;
}

// $HOME, as programs read it; where it is unset, the user database's, which
// GLib looks up once for the process.
std::string home() {
  const char* value = g_getenv("HOME");
  return value && *value ? value : g_get_home_dir();
}

std::string data_home() {
  const char* value = g_getenv("XDG_DATA_HOME");
  if (value && value[0] == '/') return value;
  return join_path(home(), ".local/share");
}

// The directories that exist, each once by its device and inode.
std::vector<std::string> distinct_directories(std::vector<std::string> candidates) {
  std::vector<std::string> found;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (std::string& candidate : candidates) {
    struct stat status;
    if (stat(candidate.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (seen.insert({status.st_dev, status.st_ino}).second) found.push_back(std::move(candidate));
  }
  return found;
}

}  // namespace

std::vector<std::string> icon_base_directories() {
  std::vector<std::string> candidates = {join_path(data_home(), "icons"),
                                         join_path(home(), ".icons")};
  for (const std::string& data_dir :
       directory_list_of("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"))
    candidates.push_back(join_path(data_dir, "icons"));
  candidates.push_back("/usr/share/pixmaps");
  std::vector<std::string> directories;
  std::set<std::string> seen;
  for (std::string& candidate : candidates) {
    clean_path(candidate);
    if (seen.insert(candidate).second) directories.push_back(std::move(candidate));
  }
  return directories;
}

std::string parent_directory(const std::string& theme_path) {
  std::string path = theme_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> search_base_directories(const std::string& theme_path) {
  std::vector<std::string> bases = {parent_directory(theme_path)};
  for (std::string& base : icon_base_directories()) bases.push_back(std::move(base));
  return distinct_directories(std::move(bases));
}

std::vector<std::string> theme_directories_named(const std::string& name,
                                                 const std::string& theme_path) {
  // A theme's name is one directory's name; anything else leads elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return {};
  std::vector<std::string> candidates;
  for (const std::string& base : search_base_directories(theme_path))
    candidates.push_back(join_path(base, name));
  return distinct_directories(std::move(candidates));
}
