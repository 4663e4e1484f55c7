// SPDX-License-Identifier: MIT
#include "up-to-date.h"

#include <dirent.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "file-system-clock.h"
#include "paths.h"

namespace {

// The install gives the theme directory a modification time earlier than
// the cache's, and its last change to the directory's status comes at an
// earlier time than the cache's last status change.
bool theme_changed_after_install(const struct stat& theme, const struct stat& cache) {
  return !later(cache.st_mtim, theme.st_mtim) || !later(cache.st_ctim, theme.st_ctim);
}

struct Walk {
  WorkPool& pool;
  const struct stat& cache;
  std::atomic<bool> change_found{false};
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> directories_seen;  // each is read once
};

bool is_cache(const struct stat& entry, const struct stat& cache) {
  return entry.st_dev == cache.st_dev && entry.st_ino == cache.st_ino;
}

// Reads the directory at path, whose status is given, unless another path
// led to it before.
void check_directory(Walk& walk, const std::string& path, const struct stat& status) {
  {
    std::lock_guard<std::mutex> lock(walk.mutex);
    if (!walk.directories_seen.insert({status.st_dev, status.st_ino}).second) return;
  }
  walk.pool.submit([&walk, path] {
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    const std::string prefix = join_prefix(path);
    while (const dirent* entry = readdir(dir)) {
      if (walk.change_found) break;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat entry_status;
      if (fstatat(dirfd(dir), entry->d_name, &entry_status, 0) != 0) continue;
      if (is_cache(entry_status, walk.cache)) continue;
      if (changed_since(entry_status, walk.cache.st_mtim)) {
        walk.change_found = true;
        break;
      }
      if (S_ISDIR(entry_status.st_mode))
        check_directory(walk, prefix + std::string(name), entry_status);
    }
    closedir(dir);
  });
}

}  // namespace

bool changed_since(const struct stat& entry, const timespec& scan_start) {
  return !later(scan_start, entry.st_mtim) || !later(scan_start, entry.st_ctim);
}

bool cache_is_current(const std::string& theme_path, const std::string& cache_path,
                      WorkPool& pool) {
  struct stat cache, theme;
  if (stat(cache_path.c_str(), &cache) != 0) return false;
  if (stat(theme_path.c_str(), &theme) != 0) return true;
  if (theme_changed_after_install(theme, cache)) return false;
  Walk walk{pool, cache, {}, {}, {}};
  if (S_ISDIR(theme.st_mode)) check_directory(walk, theme_path, theme);
  pool.wait();
  return !walk.change_found;
}
