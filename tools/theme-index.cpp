// SPDX-License-Identifier: MIT
#include "theme-index.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "glib-memory.h"
#include "key-file-lines.h"
#include "paths.h"

namespace {

constexpr const char* THEME_GROUP = "Icon Theme";
constexpr const char* LIST_KEYS[] = {"Directories", "ScaledDirectories"};

// The keys the rules give [Icon Theme].
constexpr const char* THEME_KEYS[] = {
    "Name", "Comment", "Inherits", "Directories", "ScaledDirectories", "Hidden", "Example"};
// And the extensions they name, of one desktop's own loader: the default
// and the offered sizes of each place that shows icons, and overlays.
constexpr const char* EXTENSION_KEYS[] = {
    "DesktopDefault",   "DesktopSizes", "ToolbarDefault", "ToolbarSizes", "MainToolbarDefault",
    "MainToolbarSizes", "SmallDefault", "SmallSizes",     "PanelDefault", "PanelSizes",
    "DisplayDepth",     "LinkOverlay",  "LockOverlay",    "ShareOverlay", "ZipOverlay"};
// Those translated as Name[LOCALE].
constexpr const char* TRANSLATED_KEYS[] = {"Name", "Comment"};
constexpr const char* DIRECTORY_KEYS[] = {"Size",    "Scale",   "Context",  "Type",
                                          "MaxSize", "MinSize", "Threshold"};

struct IndexReader {
  GKeyFile* file;
  const KeyFileLines& lines;
  std::string path;  // of index.theme, where every finding is told
  const std::unordered_set<std::string>& directories_with_icons;
  Findings& findings;

  void tell(bool error, std::string text, int line) const {
    findings.push_back({path, error, std::move(text), line});
  }
  // Told at the line of the key's value.
  void tell_at(bool error, std::string text, const std::string& group, std::string_view key) const {
    tell(error, std::move(text), lines.line_of(group, key));
  }
};

std::string group_label(const std::string& group) { return "[" + escaped(group) + "]"; }

std::string raw_value(const IndexReader& reader, const std::string& group, const char* key) {
  GCharPtr value(g_key_file_get_value(reader.file, group.c_str(), key, nullptr));
  return value ? value.get() : "";
}

bool has_key(const IndexReader& reader, const std::string& group, const char* key) {
  return g_key_file_has_key(reader.file, group.c_str(), key, nullptr);
}

// Whether the key, where the group has it, holds a whole number of at least
// `least`, which then goes into value; a warning when it does not.
bool read_number(const IndexReader& reader, const std::string& group, const char* key, int least,
                 int& value) {
  if (!has_key(reader, group, key)) return true;
  GError* error = nullptr;
  const int read = g_key_file_get_integer(reader.file, group.c_str(), key, &error);
  if (error) g_error_free(error);
  if (!error && read >= least) {
    value = read;
    return true;
  }
  reader.tell_at(false,
                 group_label(group) + " " + key + " \"" + escaped(raw_value(reader, group, key)) +
                     "\" is not a whole number of " + std::to_string(least) + " or more",
                 group, key);
  return false;
}

template <size_t N>
bool is_one_of(std::string_view key, const char* const (&keys)[N]) {
  return std::any_of(keys, keys + N, [&](const char* known) { return key == known; });
}

// Name[LOCALE] and the like.
bool is_translation(std::string_view key) {
  const size_t open = key.find('[');
  return open != std::string_view::npos && key.back() == ']' &&
         is_one_of(key.substr(0, open), TRANSLATED_KEYS);
}

// Keys that the group holds but the rules do not give it.
void check_keys(const IndexReader& reader, const std::string& group, bool theme_group) {
  GStrvPtr keys(g_key_file_get_keys(reader.file, group.c_str(), nullptr, nullptr));
  for (gchar** key = keys.get(); key && *key; key++) {
    const std::string_view name = *key;
    const bool known = theme_group ? is_one_of(name, THEME_KEYS) ||
                                         is_one_of(name, EXTENSION_KEYS) || is_translation(name)
                                   : is_one_of(name, DIRECTORY_KEYS);
    if (!known && name.compare(0, 2, "X-") != 0)
      reader.tell_at(false,
                     group_label(group) + " " + escaped(name) +
                         " is not a key of index.theme; a key of a program's own starts with X-",
                     group, name);
  }
}

const char* type_name(DirectoryType type) {
  switch (type) {
    case DirectoryType::fixed:
      return "Fixed";
    case DirectoryType::scalable:
      return "Scalable";
    case DirectoryType::threshold:
      break;
  }
  return "Threshold";
}

// The Type of the group, Threshold when it gives none; false for one the
// rules do not know, which is told.
bool read_type(const IndexReader& reader, const std::string& group, DirectoryType& type) {
  if (!has_key(reader, group, "Type")) return true;
  GCharPtr value(g_key_file_get_string(reader.file, group.c_str(), "Type", nullptr));
  for (DirectoryType known :
       {DirectoryType::fixed, DirectoryType::scalable, DirectoryType::threshold}) {
    if (value && strcmp(value.get(), type_name(known)) == 0) {
      type = known;
      return true;
    }
  }
  reader.tell_at(false,
                 group_label(group) + " Type \"" + escaped(raw_value(reader, group, "Type")) +
                     "\" is not Fixed, Scalable or Threshold",
                 group, "Type");
  return false;
}

// A key of one Type in the group of a directory of another.
void check_type_of_key(const IndexReader& reader, const std::string& group, const char* key,
                       DirectoryType key_type, DirectoryType type) {
  if (type != key_type && has_key(reader, group, key))
    reader.tell_at(false,
                   group_label(group) + " " + key + " is only for Type " + type_name(key_type) +
                       ", not " + type_name(type),
                   group, key);
}

// Whether a Scalable group's MinSize, Size and MaxSize come in that order,
// as a directory that serves its own Size must have them.
bool check_range(const IndexReader& reader, const std::string& group,
                 const IndexDirectory& directory) {
  const std::string label = group_label(group);
  const std::string min_size = std::to_string(directory.min_size);
  const std::string max_size = std::to_string(directory.max_size);
  if (directory.min_size > directory.max_size) {
    reader.tell_at(false,
                   label + " MinSize " + min_size + " is above MaxSize " + max_size +
                       ", so the directory serves no size",
                   group, "MinSize");
    return false;
  }
  if (directory.size < directory.min_size || directory.size > directory.max_size) {
    reader.tell_at(false,
                   label + " Size " + std::to_string(directory.size) + " is outside MinSize " +
                       min_size + " to MaxSize " + max_size,
                   group, "Size");
  }
  return true;
}

// The sizes that the group of the directory gives, and whether they are
// known well enough to measure its images by.
void read_sizes(const IndexReader& reader, const std::string& group, bool holds_icons,
                IndexDirectory& directory) {
  const bool has_size = has_key(reader, group, "Size");
  // Its icons are lost where no program looks in it.
  if (!has_size)
    reader.tell(holds_icons,
                group_label(group) + " has no Size, so no program looks in this directory",
                reader.lines.line_of(group));
  const bool size_valid = read_number(reader, group, "Size", 1, directory.size) && has_size;
  directory.min_size = directory.max_size = directory.size;
  const bool scale_valid = read_number(reader, group, "Scale", 1, directory.scale);
  // Both are read, so that a fault in each is told.
  const bool min_valid = read_number(reader, group, "MinSize", 1, directory.min_size);
  const bool range_valid =
      read_number(reader, group, "MaxSize", 1, directory.max_size) && min_valid;
  const bool threshold_valid = read_number(reader, group, "Threshold", 0, directory.threshold);
  if (!read_type(reader, group, directory.type)) return;
  check_type_of_key(reader, group, "MinSize", DirectoryType::scalable, directory.type);
  check_type_of_key(reader, group, "MaxSize", DirectoryType::scalable, directory.type);
  check_type_of_key(reader, group, "Threshold", DirectoryType::threshold, directory.type);
  const bool scalable = directory.type == DirectoryType::scalable;
  const bool range_in_order =
      !scalable || !size_valid || !range_valid || check_range(reader, group, directory);
  directory.measurable = size_valid && scale_valid && (!scalable || range_valid) &&
                         range_in_order &&
                         (directory.type != DirectoryType::threshold || threshold_valid);
}

// A directory as index.theme lists it: its path and the key that lists it.
struct Listed {
  std::string path;
  const char* key;
};

// The listed directory as its group describes it.
IndexDirectory read_directory(const IndexReader& reader, const Listed& listed) {
  const std::string& path = listed.path;
  IndexDirectory directory;
  directory.path = path;
  const bool holds_icons = reader.directories_with_icons.count(path) > 0;
  if (!g_key_file_has_group(reader.file, path.c_str())) {
    reader.tell_at(holds_icons,
                   "directory \"" + escaped(path) + "\" has no group " + group_label(path) +
                       ", so no program looks in it",
                   THEME_GROUP, listed.key);
    return directory;
  }
  check_keys(reader, path, false);
  GCharPtr context(g_key_file_get_string(reader.file, path.c_str(), "Context", nullptr));
  if (context) directory.context = context.get();
  read_sizes(reader, path, holds_icons, directory);
  return directory;
}

// The directories of Directories and ScaledDirectories, each once.
std::vector<Listed> listed_directories(const IndexReader& reader) {
  std::vector<Listed> listed;
  std::map<std::string, const char*> listed_in;
  for (const char* key : LIST_KEYS) {
    GStrvPtr values(g_key_file_get_string_list(reader.file, THEME_GROUP, key, nullptr, nullptr));
    for (gchar** value = values.get(); value && *value; value++) {
      const std::string path = g_strstrip(*value);
      if (path.empty()) continue;
      auto [first, is_new] = listed_in.emplace(path, key);
      if (is_new) {
        listed.push_back({path, key});
      } else if (first->second == key) {
        reader.tell_at(
            false, std::string("[Icon Theme] ") + key + " lists \"" + escaped(path) + "\" twice",
            THEME_GROUP, key);
      } else {
        reader.tell_at(
            false,
            "[Icon Theme] lists \"" + escaped(path) + "\" in both " + first->second + " and " + key,
            THEME_GROUP, key);
      }
    }
  }
  return listed;
}

// Name and Comment, which theme choosers show.
void check_shown_text(const IndexReader& reader, const char* key) {
  if (!has_key(reader, THEME_GROUP, key))
    reader.tell(false, "[Icon Theme] has no " + std::string(key) + ", which theme choosers show",
                reader.lines.line_of(THEME_GROUP));
  else if (raw_value(reader, THEME_GROUP, key).find_first_not_of(" \t") == std::string::npos)
    reader.tell_at(false,
                   std::string("[Icon Theme] ") + key + " is empty, so theme choosers show nothing",
                   THEME_GROUP, key);
}

// The keys of [Icon Theme], and whether it lists directories where the
// theme holds icons.
void check_theme_group(const IndexReader& reader, const std::vector<Listed>& listed) {
  check_keys(reader, THEME_GROUP, true);
  check_shown_text(reader, "Name");
  check_shown_text(reader, "Comment");
  const std::string hidden = raw_value(reader, THEME_GROUP, "Hidden");
  if (has_key(reader, THEME_GROUP, "Hidden") && hidden != "true" && hidden != "false")
    reader.tell_at(false, "[Icon Theme] Hidden \"" + escaped(hidden) + "\" is not true or false",
                   THEME_GROUP, "Hidden");
  const bool lost = listed.empty() && !reader.directories_with_icons.empty();
  if (!has_key(reader, THEME_GROUP, "Directories"))
    reader.tell(lost, "[Icon Theme] has no Directories: programs find no directories in the theme",
                reader.lines.line_of(THEME_GROUP));
  else if (lost)
    reader.tell_at(true,
                   "[Icon Theme] lists no directories: programs find none of the theme's icons",
                   THEME_GROUP, "Directories");
}

// What the reader passes over without a word: groups and keys written
// twice, which it merges, and lines that are not UTF-8, whose values it
// gives nobody.
void check_lines(const IndexReader& reader) {
  for (const RepeatedLine& repeated : repeated_lines(reader.lines)) {
    const std::string first = std::to_string(repeated.first_line);
    if (repeated.key.empty())
      reader.tell(false,
                  group_label(repeated.group) + " is written again, after line " + first +
                      ": the two are read as one, with the later value of a key that both give",
                  repeated.line);
    else
      reader.tell(false,
                  group_label(repeated.group) + " " + escaped(repeated.key) +
                      " is written again, after line " + first + ": only this value is read",
                  repeated.line);
  }
  for (int line : reader.lines.not_utf8)
    reader.tell(false, "is not UTF-8 on this line, so programs read no value of it", line);
}

// The names Inherits gives, each stripped of blanks.
std::vector<std::string> inherited_names(const IndexReader& reader) {
  std::vector<std::string> names;
  GStrvPtr values(
      g_key_file_get_string_list(reader.file, THEME_GROUP, "Inherits", nullptr, nullptr));
  for (gchar** value = values.get(); value && *value; value++)
    if (*g_strstrip(*value)) names.push_back(*value);
  return names;
}

// Why index.theme could not be read, in a check's words.
std::string unread_index_text(const OpenedEntry& failure) {
  if (failure.error == ENOENT) return "is missing: programs find no directories in the theme";
  if (failure.error == EFBIG)
    return "is larger than 1 MiB, more than any index.theme needs, so it is not read";
  const std::string reason = failure.not_regular ? "it is not a regular file"
                             : failure.untrusted_link
                                 ? "it is a link that a run as root does not follow"
                                 : g_strerror(failure.error);
  return "cannot be read, so no directory is listed: " + reason;
}

}  // namespace

ThemeIndex read_theme_index(const ThemeDir& theme,
                            const std::unordered_set<std::string>& directories_with_icons,
                            Findings& findings) {
  ThemeIndex index;
  index.path = join_path(theme.path(), THEME_INDEX_FILE_NAME);
  OpenedEntry failure;
  const std::optional<std::string> contents =
      read_in_theme(theme, THEME_INDEX_FILE_NAME, &failure, MAX_INDEX_FILE_SIZE);
  if (!contents) {
    findings.push_back({index.path, true, unread_index_text(failure)});
    return index;
  }
  const KeyFileLines lines = read_key_file_lines(*contents);
  KeyFilePtr file(g_key_file_new());
  g_key_file_set_list_separator(file.get(), ',');
  const IndexReader reader{file.get(), lines, index.path, directories_with_icons, findings};
  GError* error = nullptr;
  if (!g_key_file_load_from_data(file.get(), contents->data(), contents->size(),
                                 G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
    // The reader shows the mark inside the line it quotes, where nobody sees it.
    const std::string reason = lines.byte_order_mark
                                   ? "it starts with a byte order mark, which the key-file "
                                     "reader takes as part of the first line"
                                   : error->message;
    reader.tell(true, "cannot be read, so no directory is listed: " + reason,
                lines.byte_order_mark ? 1 : lines.refused_line);
    g_error_free(error);
    return index;
  }
  if (!g_key_file_has_group(file.get(), THEME_GROUP)) {
    reader.tell(true, "has no [Icon Theme] group: programs find no directories in the theme", 0);
    return index;
  }
  index.readable = true;
  check_lines(reader);
  const std::vector<Listed> listed = listed_directories(reader);
  check_theme_group(reader, listed);
  for (const Listed& directory : listed)
    index.directories.push_back(read_directory(reader, directory));
  index.inherits = inherited_names(reader);
  index.inherits_line = lines.line_of(THEME_GROUP, "Inherits");
  GCharPtr example(g_key_file_get_string(file.get(), THEME_GROUP, "Example", nullptr));
  if (example) index.example = g_strstrip(example.get());
  index.example_line = lines.line_of(THEME_GROUP, "Example");
  return index;
}
