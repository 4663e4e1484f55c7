// SPDX-License-Identifier: MIT
#include "theme-check.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "cache-format.h"
#include "cache-writer.h"
#include "invalid-names.h"
#include "name-buckets.h"
#include "paths.h"
#include "theme-scanner.h"

namespace {

constexpr const char* THEME_GROUP = "Icon Theme";

bool is_directory(const ThemeDir& theme, const std::string& relative) {
  const OpenedEntry opened = open_in_theme(theme, relative, EntryType::any);
  struct stat status;
  return opened.fd && fstat(opened.fd.get(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Why index.theme could not be read, in a check's words.
std::string unread_index_text(const OpenedEntry& failure) {
  if (failure.error == ENOENT) return "is missing: programs find no directories in the theme";
  const std::string reason = failure.not_regular ? "it is not a regular file"
                             : failure.untrusted_link
                                 ? "it is a link that a run as root does not follow"
                                 : g_strerror(failure.error);
  return "cannot be read, so no directory is listed: " + reason;
}

// The directories index.theme names, in Directories and ScaledDirectories.
std::set<std::string> listed_directories(GKeyFile* index) {
  std::set<std::string> listed;
  for (const char* key : {"Directories", "ScaledDirectories"}) {
    gchar** values = g_key_file_get_string_list(index, THEME_GROUP, key, nullptr, nullptr);
    for (gchar** value = values; value && *value; value++)
      if (**value) listed.insert(g_strstrip(*value));
    g_strfreev(values);
  }
  return listed;
}

// Programs look for icons only in the directories index.theme lists.
void check_listing(Findings& findings, const ThemeDir& theme, const ThemeScan& scan) {
  const std::string& theme_path = theme.path();
  const std::string index_path = join_path(theme_path, THEME_INDEX_FILE_NAME);
  OpenedEntry failure;
  const std::optional<std::string> contents = read_in_theme(theme, THEME_INDEX_FILE_NAME, &failure);
  if (!contents) {
    findings.push_back({index_path, false, unread_index_text(failure)});
    return;
  }
  GKeyFile* index = g_key_file_new();
  g_key_file_set_list_separator(index, ',');
  GError* error = nullptr;
  if (!g_key_file_load_from_data(index, contents->data(), contents->size(), G_KEY_FILE_NONE,
                                 &error)) {
    findings.push_back({index_path, false,
                        std::string("cannot be read, so no directory is listed: ") +
                            error->message});
    g_error_free(error);
    g_key_file_free(index);
    return;
  }
  const std::set<std::string> listed = listed_directories(index);
  g_key_file_free(index);
  std::vector<bool> holds_icons(scan.directory_list.size());
  for (const ImageEntry& entry : scan.icon_table.entries) holds_icons[entry.directory_index] = true;
  for (size_t i = 0; i < scan.directory_list.size(); i++)
    if (holds_icons[i] && !listed.count(scan.directory_list[i]))
      findings.push_back({join_path(theme_path, scan.directory_list[i]), false,
                          "holds icons, but index.theme does not list it, so no program looks "
                          "for them here"});
  for (const std::string& directory : listed)
    if (!is_directory(theme, directory))
      findings.push_back(
          {join_path(theme_path, directory), false, "is listed in index.theme but does not exist"});
}

// What the format cannot hold however the names are spelled.
void check_limits(Findings& findings, const std::string& theme_path, const ThemeScan& scan) {
  if (scan.too_many_directory_paths) {
    findings.push_back({theme_path, true,
                        "leads to more than " + std::to_string(MAX_DIRECTORY_PATHS) +
                            " directories through its paths and links, more than any theme has: "
                            "the check stopped there"});
    return;
  }
  if (scan.directory_list.size() > MAX_DIRECTORIES) {
    findings.push_back({theme_path, true,
                        "has " + std::to_string(scan.directory_list.size()) +
                            " directories with icons, more than the " +
                            std::to_string(MAX_DIRECTORIES) + " a cache can index"});
    return;
  }
  if (scan.icon_table.empty()) return;
  // Written to nothing, only to learn whether it fits.
  FILE* nowhere = fopen("/dev/null", "wb");
  if (!nowhere) return;
  NameBuckets buckets = build_name_buckets(scan.icon_table);
  const WriteOutcome written = write_file(nowhere, scan.icon_table, buckets, scan.directory_list);
  fclose(nowhere);
  if (written.result == WriteResult::too_large)
    findings.push_back(
        {theme_path, true, "would give a cache of 2 GiB or more, more than it can address"});
}

}  // namespace

Findings check_theme(const ThemeDir& theme, WorkPool& pool) {
  const std::string& theme_path = theme.path();
  if (!theme.is_open())
    return {{theme_path, true, std::string("cannot be read: ") + g_strerror(theme.error())}};
  ThemeScan scan = walk_theme_dir(theme, ScanOptions{true, true}, pool);
  Findings findings = std::move(scan.findings);
  Findings names = invalid_names(theme_path, scan.icon_table, scan.directory_list);
  findings.insert(findings.end(), names.begin(), names.end());
  check_listing(findings, theme, scan);
  check_limits(findings, theme_path, scan);
  sort_findings(findings);
  return findings;
}
