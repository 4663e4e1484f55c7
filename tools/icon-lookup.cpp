// SPDX-License-Identifier: MIT
#include "icon-lookup.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "glib-memory.h"
#include "icon-files.h"
#include "icon-search-path.h"
#include "paths.h"
#include "theme-index.h"

namespace {

// Searched after every other theme, whatever inherits it.
constexpr const char* FALLBACK_THEME = "hicolor";

// A theme as a lookup tries it: each directory of its name, and what the
// first index.theme among them says.
struct LookupTheme {
  std::string name;
  std::vector<ThemeDir> places;
  bool indexed = false;  // one of them has an index.theme that programs read
  // Those listed that serve a size, at their paths as a scan spells them.
  std::vector<IndexDirectory> directories;
  std::vector<std::string> inherits;
};

bool same_directory(const ThemeDir& theme, const std::string& path) {
  struct stat opened, named;
  return fstat(theme.fd(), &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens each directory of the theme's name but one already open.
void add_places(LookupTheme& theme, const std::string& given_path) {
  for (const std::string& path : theme_directories_named(theme.name, given_path)) {
    if (!theme.places.empty() && same_directory(theme.places.front(), path)) continue;
    ThemeDir place(path);
    if (place.is_open()) theme.places.push_back(std::move(place));
  }
}

// What the first index.theme among the places that programs read says.
void read_description(LookupTheme& theme) {
  for (const ThemeDir& place : theme.places) {
    Findings ignored;
    ThemeIndex index = read_theme_index(place, {}, ignored);
    if (!index.readable) continue;
    theme.indexed = true;
    theme.inherits = std::move(index.inherits);
    for (IndexDirectory& directory : index.directories) {
      directory.path = theme_subdirectory(directory.path);
      // Programs look in no directory without a Size.
      if (directory.size > 0 && !directory.path.empty())
        theme.directories.push_back(std::move(directory));
    }
    return;
  }
}

// The theme of the name, found beside the given one and in the base
// directories; opened comes first where given.
LookupTheme theme_named(const std::string& name, const std::string& given_path,
                        std::optional<ThemeDir> opened) {
  LookupTheme theme;
  theme.name = name;
  if (opened) theme.places.push_back(std::move(*opened));
  add_places(theme, given_path);
  read_description(theme);
  return theme;
}

bool fits(const IndexDirectory& directory, const IconQuery& query) {
  if (directory.scale != query.scale) return false;
  switch (directory.type) {
    case DirectoryType::fixed:
      return directory.size == query.size;
    case DirectoryType::scalable:
      return directory.min_size <= query.size && query.size <= directory.max_size;
    case DirectoryType::threshold:
      break;
  }
  return directory.size - directory.threshold <= query.size &&
         query.size <= directory.size + directory.threshold;
}

// How far, in pixels, the sizes that the directory serves lie from the
// size asked for: sizes times scales.
int64_t size_distance(const IndexDirectory& directory, const IconQuery& query) {
  int64_t low = directory.size, high = directory.size;
  if (directory.type == DirectoryType::scalable) {
    low = directory.min_size;
    high = directory.max_size;
  } else if (directory.type == DirectoryType::threshold) {
    low = int64_t{directory.size} - directory.threshold;
    high = int64_t{directory.size} + directory.threshold;
  }
  const int64_t wanted = int64_t{query.size} * query.scale;
  low *= directory.scale;
  high *= directory.scale;
  return wanted < low ? low - wanted : wanted > high ? wanted - high : 0;
}

std::string served_sizes(const IndexDirectory& directory) {
  switch (directory.type) {
    case DirectoryType::fixed:
      return format_message(_("Fixed, size %d, scale %d"), directory.size, directory.scale);
    case DirectoryType::scalable:
      return format_message(_("Scalable, sizes %d to %d, scale %d"), directory.min_size,
                            directory.max_size, directory.scale);
    case DirectoryType::threshold:
      break;
  }
  return format_message(_("Threshold, sizes %d to %d, scale %d"),
                        directory.size - directory.threshold, directory.size + directory.threshold,
                        directory.scale);
}

// The files that flags name, such as "mail.png, mail.svg".
std::string file_names(const std::string& name, uint32_t flags) {
  std::string names;
  for (const auto& [flag, suffix] : IMAGE_SUFFIXES)
    if (flags & flag) names += (names.empty() ? "" : ", ") + name + suffix;
  return names;
}

// The file of flags that a lookup takes, and what else its directory holds.
std::pair<const char*, uint32_t> preferred_file(uint32_t flags) {
  for (const auto& [flag, suffix] : IMAGE_SUFFIXES)
    if (flags & flag) return {suffix, flags & ~flag};
  return {"", 0};
}

// Why a file was taken from its directory rather than another of the name.
void tell_others_beside(const std::string& name, uint32_t others, Messages& says) {
  if (others)
    says.push_back(format_message(_("Beside it: %s; .png comes before .svg, and .svg before "
                                    ".xpm.\n"),
                                  file_names(name, others).c_str()));
}

void tell_cache_use(const ThemeDir& place, const IconFiles& files, Messages& says) {
  const char* path = place.path().c_str();
  switch (files.cache) {
    case CacheUse::used:
      says.push_back(
          format_message(_("  %s: read through its cache, which is current and valid\n"), path));
      return;
    case CacheUse::absent:
      says.push_back(format_message(_("  %s: no cache, so its directories were read\n"), path));
      return;
    case CacheUse::out_of_date:
      says.push_back(format_message(
          _("  %s: its cache is out of date, so its directories were read\n"), path));
      return;
    case CacheUse::unusable:
      break;
  }
  says.push_back(format_message(_("  %s: its cache cannot be used (%s), so its directories were "
                                  "read\n"),
                                path, files.cache_fault.c_str()));
}

// A directory of one place of the theme that holds files of the name.
struct Held {
  const IndexDirectory* directory;
  const ThemeDir* place;
  uint32_t flags;
};

// Every directory that holds files of the name, in the order of the
// lookup: directories as listed, each in every place of the theme.
std::vector<Held> held_files(const LookupTheme& theme, const IconQuery& query, Messages& says) {
  std::vector<std::string> paths;
  for (const IndexDirectory& directory : theme.directories) paths.push_back(directory.path);
  std::vector<IconFiles> files;
  for (const ThemeDir& place : theme.places) {
    files.push_back(icon_files(place, paths, query.name));
    tell_cache_use(place, files.back(), says);
  }
  std::vector<Held> held;
  for (size_t d = 0; d < theme.directories.size(); d++)
    for (size_t p = 0; p < theme.places.size(); p++)
      if (files[p].flags[d])
        held.push_back({&theme.directories[d], &theme.places[p], files[p].flags[d]});
  return held;
}

// Each directory that holds the name, with the sizes it serves and how
// near they are.
void tell_held(const std::vector<Held>& held, const IconQuery& query, Messages& says) {
  for (const Held& files : held) {
    const std::string directory = join_path(files.place->path(), files.directory->path);
    const std::string sizes = served_sizes(*files.directory);
    const std::string names = file_names(query.name, files.flags);
    if (fits(*files.directory, query))
      says.push_back(format_message(_("  %s (%s): %s, fits\n"), directory.c_str(), sizes.c_str(),
                                    names.c_str()));
    else {
      const auto distance = static_cast<unsigned long>(size_distance(*files.directory, query));
      says.push_back(format_message(
          ngettext("  %s (%s): %s, %lu pixel off\n", "  %s (%s): %s, %lu pixels off\n", distance),
          directory.c_str(), sizes.c_str(), names.c_str(), distance));
    }
  }
}

struct Choice {
  const Held* held = nullptr;
  bool fits = false;
  int64_t distance = INT64_MAX;
  size_t equally_near = 0;  // directories at that distance
};

// The first directory that fits; where none does, the first of the nearest.
Choice choose(const std::vector<Held>& held, const IconQuery& query) {
  Choice nearest;
  for (const Held& files : held) {
    if (fits(*files.directory, query)) return {&files, true, 0, 1};
    const int64_t distance = size_distance(*files.directory, query);
    if (distance < nearest.distance) nearest = {&files, false, distance, 0};
    nearest.equally_near += distance == nearest.distance;
  }
  return nearest;
}

void tell_choice(const Choice& choice, const IconQuery& query, Messages& says) {
  if (choice.fits) {
    says.push_back(format_message(_("The file chosen is in the first directory, in the order the "
                                    "theme lists them, that fits size %d at scale %d.\n"),
                                  query.size, query.scale));
    return;
  }
  const auto distance = static_cast<unsigned long>(choice.distance);
  says.push_back(format_message(ngettext("No directory fits size %d at scale %d; the file chosen "
                                         "is in the nearest, %lu pixel off.\n",
                                         "No directory fits size %d at scale %d; the file chosen "
                                         "is in the nearest, %lu pixels off.\n",
                                         distance),
                                query.size, query.scale, distance));
  if (choice.equally_near > 1)
    says.push_back(format_message(ngettext("%zu directory is as near; the first listed counts.\n",
                                           "%zu directories are as near; the first listed "
                                           "counts.\n",
                                           choice.equally_near),
                                  choice.equally_near));
}

// The theme's file of the name for the query, with the reasons why.
std::optional<std::string> search_theme(const LookupTheme& theme, const IconQuery& query,
                                        Messages& says) {
  const std::vector<Held> held = held_files(theme, query, says);
  if (!theme.indexed) {
    says.push_back(_("  No index.theme that programs read, so the theme lists no directories\n"));
    return std::nullopt;
  }
  if (held.empty()) {
    says.push_back(_("  None of the directories it lists holds the icon\n"));
    return std::nullopt;
  }
  tell_held(held, query, says);
  const Choice choice = choose(held, query);
  tell_choice(choice, query, says);
  const auto [suffix, others] = preferred_file(choice.held->flags);
  tell_others_beside(query.name, others, says);
  says.push_back(
      _("Themes are tried in the order above; the first that holds the icon at any size gives the "
        "file.\n"));
  return join_path(join_path(choice.held->place->path(), choice.held->directory->path),
                   query.name + suffix);
}

// NAME.png, NAME.svg or NAME.xpm directly in the first base directory that
// holds one.
std::optional<std::string> search_unthemed(const std::vector<std::string>& bases,
                                           const IconQuery& query, Messages& says) {
  says.push_back(
      _("No theme holds the icon, so programs look for its file directly in each base "
        "directory:\n"));
  std::optional<std::string> chosen;
  uint32_t others = 0;
  for (const std::string& base : bases) {
    uint32_t flags = 0;
    for (const auto& [flag, suffix] : IMAGE_SUFFIXES) {
      struct stat status;
      const std::string path = join_path(base, query.name + suffix);
      if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) flags |= flag;
    }
    if (!flags) continue;
    says.push_back(
        format_message(_("  %s: %s\n"), base.c_str(), file_names(query.name, flags).c_str()));
    if (chosen) continue;
    const auto [suffix, beside] = preferred_file(flags);
    chosen = join_path(base, query.name + suffix);
    others = beside;
  }
  if (!chosen) {
    says.push_back(_("  None of them holds one\n"));
    return chosen;
  }
  says.push_back(_("The file chosen is in the first base directory that holds one.\n"));
  tell_others_beside(query.name, others, says);
  return chosen;
}

std::string absolute_path(const std::string& path) {
  GCharPtr absolute(g_canonicalize_filename(path.c_str(), nullptr));
  return absolute.get();
}

std::string base_name(const std::string& path) {
  GCharPtr name(g_path_get_basename(path.c_str()));
  return name.get();
}

enum class Role { given, inherited, fallback };

// A theme still to try, why, and the one that inherits it.
struct Next {
  std::string name;
  Role role;
  std::string inherited_by;
};

// The line that brings in a theme; found tells whether it exists.
std::string theme_line(const Next& next, bool found) {
  const char* name = next.name.c_str();
  switch (next.role) {
    case Role::given:
      return format_message(_("Theme %s, the one given:\n"), name);
    case Role::inherited:
      return found ? format_message(_("Theme %s, which %s inherits:\n"), name,
                                    next.inherited_by.c_str())
                   : format_message(_("Theme %s, which %s inherits, is not in the icon search "
                                      "path.\n"),
                                    name, next.inherited_by.c_str());
    case Role::fallback:
      break;
  }
  return found ? format_message(_("Theme %s, which every theme falls back to:\n"), name)
               : format_message(_("Theme %s, which every theme falls back to, is not in the "
                                  "icon search path.\n"),
                                name);
}

// The file of the first theme that holds the name: the given one, then
// each one it inherits and theirs, depth first, then the fallback theme.
std::optional<std::string> search_themes(ThemeDir given, const std::string& given_path,
                                         const IconQuery& query, Messages& says) {
  // Last in, first out: the fallback theme comes last.
  std::vector<Next> to_try = {{FALLBACK_THEME, Role::fallback, ""},
                              {base_name(given_path), Role::given, ""}};
  std::optional<ThemeDir> opened(std::move(given));
  std::set<std::string> tried;
  while (!to_try.empty()) {
    const Next next = std::move(to_try.back());
    to_try.pop_back();
    // Each theme is tried once, which ends cycles of Inherits.
    if ((next.name == FALLBACK_THEME && next.role == Role::inherited) ||
        !tried.insert(next.name).second)
      continue;
    LookupTheme theme = theme_named(next.name, given_path,
                                    next.role == Role::given ? std::move(opened) : std::nullopt);
    says.push_back(theme_line(next, !theme.places.empty()));
    if (theme.places.empty()) continue;
    if (std::optional<std::string> file = search_theme(theme, query, says)) return file;
    for (auto parent = theme.inherits.rbegin(); parent != theme.inherits.rend(); ++parent)
      to_try.push_back({*parent, Role::inherited, theme.name});
  }
  return std::nullopt;
}

}  // namespace

IconLookup look_up_icon(ThemeDir given, const IconQuery& query) {
  IconLookup lookup;
  Messages& says = lookup.explanation;
  says.push_back(format_message(_("Looking up the icon “%s” at size %d, scale %d.\n"),
                                query.name.c_str(), query.size, query.scale));
  // Themes are found by name beside the given one, wherever its path leads.
  const std::string given_path = absolute_path(given.path());
  lookup.file = search_themes(std::move(given), given_path, query, says);
  if (!lookup.file) lookup.file = search_unthemed(search_base_directories(given_path), query, says);
  return lookup;
}
