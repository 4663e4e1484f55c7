// SPDX-License-Identifier: MIT
#include "up-to-date.h"

#include <dirent.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "paths.h"

namespace {

bool after(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A stamp without nanoseconds comes from a file system that keeps none.
bool whole_seconds(const struct stat& cache) { return cache.st_mtim.tv_nsec == 0; }

// The theme directory: the install sets its modification time to the
// cache's and changes its status before the cache's last.
bool theme_changed(const struct stat& theme, const struct stat& cache) {
  if (whole_seconds(cache))
    return theme.st_mtime > cache.st_mtime || theme.st_ctime > cache.st_ctime;
  return after(theme.st_mtim, cache.st_mtim) || after(theme.st_ctim, cache.st_ctim);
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
      if (changed_since(entry_status, walk.cache.st_mtim, whole_seconds(walk.cache))) {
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

timespec scan_start_time() {
  timespec before, now;
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  do {
    timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (!after(now, before));
  // A stamp of whole seconds would be read as one from a file system that
  // keeps no nanoseconds; one nanosecond earlier is as good a start.
  if (now.tv_nsec == 0) now = {now.tv_sec - 1, 999999999};
  return now;
}

bool changed_since(const struct stat& entry, const timespec& scan_start, bool whole_seconds) {
  if (whole_seconds)
    return entry.st_mtime > scan_start.tv_sec || entry.st_ctime > scan_start.tv_sec;
  return !after(scan_start, entry.st_mtim) || !after(scan_start, entry.st_ctim);
}

bool cache_is_current(const std::string& theme_path, const std::string& cache_path,
                      WorkPool& pool) {
  struct stat cache, theme;
  if (stat(cache_path.c_str(), &cache) != 0) return false;
  if (stat(theme_path.c_str(), &theme) != 0) return true;
  if (theme_changed(theme, cache)) return false;
  Walk walk{pool, cache, {}, {}, {}};
  if (S_ISDIR(theme.st_mode)) check_directory(walk, theme_path, theme);
  pool.wait();
  return !walk.change_found;
}
