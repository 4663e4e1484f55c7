// SPDX-License-Identifier: MIT
#include "theme-prune.h"

#include <unistd.h>

#include <cerrno>

#include "cache-install.h"
#include "paths.h"

namespace {

enum class Removal { removed, absent, failed };

Removal remove_file(const std::string& path, Messages& messages) {
  if (unlink(path.c_str()) == 0) return Removal::removed;
  if (errno == ENOENT || errno == ENOTDIR) return Removal::absent;
  messages.push_back(
      format_message(_("Could not remove %s: %s\n"), path.c_str(), g_strerror(errno)));
  return Removal::failed;
}

}  // namespace

PruneResult prune_theme_directory(const std::string& theme_path) {
  PruneResult result;
  const Removal cache = remove_file(theme_file(theme_path, CACHE_FILE_NAME), result.messages);
  const Removal temporary =
      remove_file(theme_file(theme_path, TEMPORARY_FILE_NAME), result.messages);
  result.cache_removed = cache == Removal::removed || temporary == Removal::removed;
  if (cache == Removal::failed || temporary == Removal::failed) return result;
  result.ok = true;
  if (!result.cache_removed) return result;
  if (rmdir(theme_path.c_str()) == 0) {
    result.directory_removed = true;
  } else if (errno != ENOTEMPTY && errno != EEXIST) {
    result.ok = false;
    result.messages.push_back(
        format_message(_("Could not remove the directory %s, left empty: %s\n"), theme_path.c_str(),
                       g_strerror(errno)));
  }
  return result;
}
