// SPDX-License-Identifier: MIT
#include "up-to-date.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "cache-install.h"
#include "file-system-clock.h"
#include "icon-table.h"
#include "paths.h"
#include "theme-scanner.h"

namespace {

// The install gives the theme directory a modification time earlier than
// the cache's, and its last change to the directory's status comes at an
// earlier time than the cache's last status change.
bool theme_changed_after_install(const struct stat& theme, const struct stat& cache) {
  return !later(cache.st_mtim, theme.st_mtim) || !later(cache.st_ctim, theme.st_ctim);
}

// Entries of a directory whose status is read in one task: a large
// directory's are spread over the threads, as the scan spreads them.
constexpr size_t STATUS_READS_PER_TASK = 256;

struct Walk {
  const ThemeDir& theme;
  WorkPool& pool;
  const struct stat& cache;
  std::atomic<bool> change_found{false};
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> directories_seen;  // each is read once
};

bool is_cache(const struct stat& entry, const struct stat& cache) {
  return entry.st_dev == cache.st_dev && entry.st_ino == cache.st_ino;
}

// A directory, open while its entries' status is read.
struct ReadDirectory {
  std::string relative;
  bool outside = false;  // a path of the theme led out of it to here
  DIR* dir = nullptr;
  // Its names, stored as the thread that reads them finds them. A name of
  // its own for each entry, made on one thread and freed on another, made
  // the threads' heaps grow and shrink over and over.
  StringArena names;
  ReadDirectory() = default;
  ReadDirectory(const ReadDirectory&) = delete;
  ReadDirectory& operator=(const ReadDirectory&) = delete;
  ~ReadDirectory() {
    if (dir) closedir(dir);
  }
};

// Entries of a directory whose status is read in one task.
struct EntryBatch {
  std::shared_ptr<const ReadDirectory> directory;
  std::vector<std::pair<const char*, bool>> entries;  // name, and whether a link
};

void check_directory(Walk& walk, const std::string& relative, const struct stat& status);

void check_entries(Walk& walk, const EntryBatch& batch) {
  const ReadDirectory& read = *batch.directory;
  const int dir_fd = dirfd(read.dir);
  for (const auto& [name, is_link] : batch.entries) {
    if (walk.change_found) return;
    // A link to another entry of the directory: that entry is read on its
    // own, and the link's change is the directory's.
    if (is_link && sibling_named(dir_fd, name)) continue;
    const EntryStatus found =
        status_in_theme(walk.theme, dir_fd, read.relative, name, is_link, read.outside);
    if (found.error || found.untrusted_link) continue;
    const struct stat& entry_status = found.status;
    if (is_cache(entry_status, walk.cache)) continue;
    if (changed_since(entry_status, walk.cache.st_mtim)) {
      walk.change_found = true;
      return;
    }
    if (S_ISDIR(entry_status.st_mode))
      check_directory(walk, join_path(read.relative, name), entry_status);
  }
}

// Reads the directory's names, and hands out their status reads as they
// come: other threads read the first names' status while a large
// directory is still being read.
void read_directory(Walk& walk, const std::string& relative) {
  OpenedEntry opened = open_in_theme(walk.theme, relative, EntryType::directory);
  DIR* dir = opened.fd ? fdopendir(opened.fd.get()) : nullptr;
  if (!dir) return;
  opened.fd.release();
  auto directory = std::make_shared<ReadDirectory>();
  directory->relative = relative;
  directory->outside = opened.left_theme;
  directory->dir = dir;
  EntryBatch batch{directory, {}};
  batch.entries.reserve(STATUS_READS_PER_TASK);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    batch.entries.emplace_back(directory->names.store(name).data(), entry->d_type == DT_LNK);
    if (batch.entries.size() < STATUS_READS_PER_TASK) continue;
    walk.pool.submit([&walk, full = std::move(batch)] { check_entries(walk, full); });
    batch = EntryBatch{directory, {}};
    batch.entries.reserve(STATUS_READS_PER_TASK);
  }
  check_entries(walk, batch);
}

// Reads the directory at relative in the theme, whose status is given,
// unless another path led to it before.
void check_directory(Walk& walk, const std::string& relative, const struct stat& status) {
  {
    std::lock_guard<std::mutex> lock(walk.mutex);
    if (!walk.directories_seen.insert({status.st_dev, status.st_ino}).second) return;
    // More than a scan reads: the build that follows tells why it stops.
    if (walk.directories_seen.size() > MAX_DIRECTORY_PATHS) {
      walk.change_found = true;
      return;
    }
  }
  walk.pool.submit([&walk, relative] { read_directory(walk, relative); });
}

}  // namespace

bool changed_since(const struct stat& entry, const timespec& scan_start) {
  return !later(scan_start, entry.st_mtim) || !later(scan_start, entry.st_ctim);
}

bool cache_is_current(const ThemeDir& theme, WorkPool& pool) {
  struct stat cache, root;
  if (fstatat(theme.fd(), CACHE_FILE_NAME, &cache, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(cache.st_mode) || fstat(theme.fd(), &root) != 0)
    return false;
  if (theme_changed_after_install(root, cache)) return false;
  Walk walk{theme, pool, cache, {}, {}, {}};
  check_directory(walk, "", root);
  pool.wait();
  return !walk.change_found;
}

bool cache_is_current_for(const ThemeDir& theme, const struct stat& cache,
                          const std::vector<std::string>& directories) {
  struct stat root;
  if (fstat(theme.fd(), &root) != 0 || theme_changed_after_install(root, cache)) return false;
  std::set<std::string> checked;
  for (const std::string& directory : directories) {
    // Each step of the path, from its first component to the whole.
    for (size_t end = 0; end != std::string::npos;) {
      end = directory.find('/', end + 1);
      const std::string step = directory.substr(0, end);
      struct stat status;
      // What is missing now was missing at the scan, or its parent changed.
      if (checked.insert(step).second && fstatat(theme.fd(), step.c_str(), &status, 0) == 0 &&
          changed_since(status, cache.st_mtim))
        return false;
    }
  }
  return true;
}
