// SPDX-License-Identifier: MIT
#include "up-to-date.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "paths.h"

namespace {

struct Walk {
  WorkPool& pool;
  time_t cache_time;
  std::atomic<bool> newer_found{false};
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> directories_seen;  // each is read once
};

bool newer(Walk& walk, const struct stat& status) {
  if (status.st_mtime <= walk.cache_time) return false;
  walk.newer_found = true;
  return true;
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
      if (walk.newer_found) break;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat entry_status;
      if (fstatat(dirfd(dir), entry->d_name, &entry_status, 0) != 0) continue;
      if (newer(walk, entry_status)) break;
      if (S_ISDIR(entry_status.st_mode))
        check_directory(walk, prefix + std::string(name), entry_status);
    }
    closedir(dir);
  });
}

}  // namespace

bool cache_is_current(const char* theme_path, const std::string& cache_path, WorkPool& pool) {
  struct stat cache_status;
  if (stat(cache_path.c_str(), &cache_status) != 0) return false;
  Walk walk{pool, cache_status.st_mtime, {}, {}, {}};
  struct stat root_status;
  if (theme_path && stat(theme_path, &root_status) == 0 && !newer(walk, root_status) &&
      S_ISDIR(root_status.st_mode))
    check_directory(walk, theme_path, root_status);
  pool.wait();
  return !walk.newer_found;
}
