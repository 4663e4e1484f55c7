// SPDX-License-Identifier: MIT
#include "up-to-date.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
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

// A directory with more links whose end a path decides is not passed on to
// other themes' checks, which would find them again all the same: what is
// kept stays small beside the directories' own names.
constexpr size_t MOST_LINKS_PASSED_ON = 4096;

struct Walk {
  const ThemeDir& theme;
  WorkPool& pool;
  const struct stat& cache;
  WalkedDirectories* walked;
  std::atomic<bool> change_found{false};
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> directories_seen;  // each is read once
  // Directories that other themes' checks are reading for this one, and the
  // work that came of those they read. The work goes to the pool from the
  // check's own thread: a thread another theme's pool started would carry
  // that theme's identity and descriptors.
  std::mutex arrival_mutex;
  std::condition_variable arrival;
  size_t awaited = 0;
  std::vector<std::function<void()>> arrived;
};

bool is_cache(const struct stat& entry, const struct stat& cache) {
  return entry.st_dev == cache.st_dev && entry.st_ino == cache.st_ino;
}

WalkedDirectories::Key key_of(const ThemeDir& theme, const struct stat& directory) {
  return {theme.as_root(), theme.as_root() ? 0 : theme.owner(), directory.st_dev,
          directory.st_ino};
}

const timespec& latest(const timespec& a, const timespec& b) { return later(a, b) ? a : b; }

// A directory, open while its entries' status is read.
struct ReadDirectory {
  std::string relative;
  struct stat status {};
  bool outside = false;  // a path of the theme led out of it to here
  DIR* dir = nullptr;
  // Its names, stored as the thread that reads them finds them. A name of
  // its own for each entry, made on one thread and freed on another, made
  // the threads' heaps grow and shrink over and over.
  StringArena names;
  // The batches of its entries not yet done: the last to end tells what the
  // directory holds, for the checks of other themes.
  std::atomic<size_t> unfinished{1};
  std::mutex mutex;
  bool whole = true;  // every entry was read, and none is a theme's cache
  bool claimed = false;  // this check reads it for the other themes' checks
  WalkedDirectories::Found found;
  ReadDirectory() = default;
  ReadDirectory(const ReadDirectory&) = delete;
  ReadDirectory& operator=(const ReadDirectory&) = delete;
  ~ReadDirectory() {
    if (dir) closedir(dir);
  }
};

// Entries of a directory whose status is read in one task.
struct EntryBatch {
  std::shared_ptr<ReadDirectory> directory;
  std::vector<std::pair<const char*, unsigned char>> entries;  // name, and its type as read
};

void check_directory(Walk& walk, const std::string& relative, const struct stat& status);

// False when the entry name of the directory at relative, whose status was
// read, changed: the walk ends then. A directory is checked in turn.
bool check_entry(Walk& walk, const std::string& relative, const char* name,
                 const struct stat& status) {
  if (changed_since(status, walk.cache.st_mtim)) {
    walk.change_found = true;
    return false;
  }
  if (S_ISDIR(status.st_mode)) check_directory(walk, join_path(relative, name), status);
  return true;
}

// The link name of the directory open at dir_fd, resolved by this theme's
// path to it; false when what it leads to changed.
bool check_link_by_path(Walk& walk, int dir_fd, const std::string& relative, bool outside,
                        const char* name) {
  const EntryStatus found = status_in_theme(walk.theme, dir_fd, relative, name, true, outside);
  if (found.error || found.untrusted_link || is_cache(found.status, walk.cache)) return true;
  return check_entry(walk, relative, name, found.status);
}

// A batch's share of what its directory holds joins the others'; the last
// batch to end passes the whole on to the other themes' checks.
void finish_batch(Walk& walk, ReadDirectory& read, WalkedDirectories::Found&& part, bool whole) {
  {
    std::lock_guard<std::mutex> lock(read.mutex);
    read.whole = read.whole && whole;
    WalkedDirectories::Found& found = read.found;
    found.newest = latest(found.newest, part.newest);
    for (auto& subdirectory : part.subdirectories)
      found.subdirectories.push_back(std::move(subdirectory));
    for (auto& link : part.links) found.links.push_back(std::move(link));
  }
  if (read.unfinished.fetch_sub(1) != 1 || !read.claimed) return;
  walk.walked->finished(
      key_of(walk.theme, read.status),
      read.whole && read.found.links.size() <= MOST_LINKS_PASSED_ON
          ? std::make_shared<const WalkedDirectories::Found>(std::move(read.found))
          : nullptr);
}

void check_entries(Walk& walk, const EntryBatch& batch) {
  ReadDirectory& read = *batch.directory;
  const int dir_fd = dirfd(read.dir);
  const bool resolves = walk.theme.resolves_links_itself();
  // What the directory holds is kept only for other themes' checks.
  const bool passing_on = read.claimed;
  WalkedDirectories::Found part;
  bool whole = true;
  for (const auto& [name, type] : batch.entries) {
    if (walk.change_found) {
      whole = false;
      break;
    }
    const bool is_link = type == DT_LNK;
    // A link to another entry of the directory: that entry is read on its
    // own, and the link's change is the directory's.
    if (is_link && sibling_named(dir_fd, name)) continue;
    // Where a path decides what a link leads to, each theme's check finds
    // it by its own path.
    if (resolves && (is_link || type == DT_UNKNOWN)) {
      if (passing_on) part.links.emplace_back(name);
      if (!check_link_by_path(walk, dir_fd, read.relative, read.outside, name)) {
        whole = false;
        break;
      }
      continue;
    }
    const EntryStatus found =
        status_in_theme(walk.theme, dir_fd, read.relative, name, is_link, read.outside);
    if (found.error || found.untrusted_link) continue;
    const struct stat& entry_status = found.status;
    if (passing_on && strcmp(name, CACHE_FILE_NAME) == 0) whole = false;
    if (is_cache(entry_status, walk.cache)) continue;
    if (!check_entry(walk, read.relative, name, entry_status)) {
      whole = false;
      break;
    }
    if (!passing_on) continue;
    part.newest = latest(part.newest, latest(entry_status.st_mtim, entry_status.st_ctim));
    if (S_ISDIR(entry_status.st_mode)) part.subdirectories.emplace_back(name, entry_status);
  }
  finish_batch(walk, read, std::move(part), whole);
}

// Reads the directory's names, and hands out their status reads as they
// come: other threads read the first names' status while a large
// directory is still being read. What a claimed directory holds is told to
// the other themes' checks.
void read_directory(Walk& walk, const std::string& relative, const struct stat& status,
                    bool claimed) {
  OpenedEntry opened = open_in_theme(walk.theme, relative, EntryType::directory);
  DIR* dir = opened.fd ? fdopendir(opened.fd.get()) : nullptr;
  if (!dir) {
    if (claimed) walk.walked->finished(key_of(walk.theme, status), nullptr);
    return;
  }
  opened.fd.release();
  auto directory = std::make_shared<ReadDirectory>();
  directory->claimed = claimed;
  directory->relative = relative;
  directory->status = status;
  directory->outside = opened.left_theme;
  directory->dir = dir;
  EntryBatch batch{directory, {}};
  batch.entries.reserve(STATUS_READS_PER_TASK);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    batch.entries.emplace_back(directory->names.store(name).data(), entry->d_type);
    if (batch.entries.size() < STATUS_READS_PER_TASK) continue;
    directory->unfinished++;
    walk.pool.submit([&walk, full = std::move(batch)] { check_entries(walk, full); });
    batch = EntryBatch{directory, {}};
    batch.entries.reserve(STATUS_READS_PER_TASK);
    errno = 0;
  }
  // A directory not read to its end is not passed on.
  if (errno != 0) {
    std::lock_guard<std::mutex> lock(directory->mutex);
    directory->whole = false;
  }
  check_entries(walk, batch);
}

// A directory another theme's check read whole: its entries' status as that
// check read it, but for links that a path decides, found by this theme's.
void check_walked_directory(Walk& walk, const std::string& relative,
                            const WalkedDirectories::Found& found) {
  if (walk.change_found) return;
  if (!later(walk.cache.st_mtim, found.newest)) {
    walk.change_found = true;
    return;
  }
  for (const auto& [name, status] : found.subdirectories)
    check_directory(walk, join_path(relative, name), status);
  if (found.links.empty()) return;
  const OpenedEntry opened = open_in_theme(walk.theme, relative, EntryType::directory);
  if (!opened.fd) return;
  for (const std::string& link : found.links)
    if (walk.change_found || !check_link_by_path(walk, opened.fd.get(), relative,
                                                 opened.left_theme, link.c_str()))
      return;
}

// Hands the work that another theme's check made possible to this check,
// whose own thread gives it to the pool.
void arrive(Walk& walk, std::function<void()> work) {
  std::lock_guard<std::mutex> lock(walk.arrival_mutex);
  walk.arrived.push_back(std::move(work));
  walk.awaited--;
  walk.arrival.notify_one();
}

// Takes what another theme's check read of the directory; waits for the
// check that reads it now; or reads it, for the other checks too.
void share_directory(Walk& walk, const std::string& relative, const struct stat& status) {
  using Found = WalkedDirectories::Found;
  {
    std::lock_guard<std::mutex> lock(walk.arrival_mutex);
    walk.awaited++;
  }
  const auto when_read = [&walk, relative, status](std::shared_ptr<const Found> read) {
    if (read)
      arrive(walk, [&walk, relative, read] { check_walked_directory(walk, relative, *read); });
    else
      arrive(walk, [&walk, relative, status] { read_directory(walk, relative, status, false); });
  };
  std::shared_ptr<const Found> found;
  const WalkedDirectories::Turn turn =
      walk.walked->claim(key_of(walk.theme, status), found, when_read);
  if (turn == WalkedDirectories::Turn::wait) return;
  {
    std::lock_guard<std::mutex> lock(walk.arrival_mutex);
    walk.awaited--;
  }
  if (turn == WalkedDirectories::Turn::take)
    walk.pool.submit([&walk, relative, found] { check_walked_directory(walk, relative, *found); });
  else
    walk.pool.submit([&walk, relative, status] { read_directory(walk, relative, status, true); });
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
  if (walk.walked)
    share_directory(walk, relative, status);
  else
    walk.pool.submit([&walk, relative, status] { read_directory(walk, relative, status, false); });
}

// Runs the walk's work until none is left, here or in the directories other
// themes' checks read for it.
void finish_walk(Walk& walk) {
  for (;;) {
    walk.pool.wait();
    std::vector<std::function<void()>> arrived;
    {
      std::unique_lock<std::mutex> lock(walk.arrival_mutex);
      walk.arrival.wait(lock, [&] { return walk.awaited == 0 || !walk.arrived.empty(); });
      arrived.swap(walk.arrived);
    }
    if (arrived.empty()) return;
    for (std::function<void()>& work : arrived) walk.pool.submit(std::move(work));
  }
}

}  // namespace

bool changed_since(const struct stat& entry, const timespec& scan_start) {
  return !later(scan_start, entry.st_mtim) || !later(scan_start, entry.st_ctim);
}

bool WalkedDirectories::Key::operator<(const Key& other) const {
  return std::tie(as_root, reader, device, inode) <
         std::tie(other.as_root, other.reader, other.device, other.inode);
}

WalkedDirectories::Turn WalkedDirectories::claim(const Key& key,
                                                 std::shared_ptr<const Found>& found,
                                                 WhenRead when_read) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [directory, is_new] = directories_.try_emplace(key);
  if (is_new) return Turn::read;
  if (directory->second.found) {
    found = directory->second.found;
    return Turn::take;
  }
  directory->second.waiting.push_back(std::move(when_read));
  return Turn::wait;
}

void WalkedDirectories::finished(const Key& key, std::shared_ptr<const Found> found) {
  std::vector<WhenRead> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto directory = directories_.find(key);
    waiting.swap(directory->second.waiting);
    if (found)
      directory->second.found = found;
    else
      directories_.erase(directory);
  }
  for (const WhenRead& when_read : waiting) when_read(found);
}

std::shared_ptr<const WalkedDirectories::Found> WalkedDirectories::find(const Key& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto directory = directories_.find(key);
  return directory == directories_.end() ? nullptr : directory->second.found;
}

bool cache_is_current(const ThemeDir& theme, WorkPool& pool, WalkedDirectories* walked) {
  struct stat cache, root;
  if (fstatat(theme.fd(), CACHE_FILE_NAME, &cache, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(cache.st_mode) || fstat(theme.fd(), &root) != 0)
    return false;
  if (theme_changed_after_install(root, cache)) return false;
  Walk walk{theme, pool, cache, walked, {}, {}, {}, {}, {}, 0, {}};
  check_directory(walk, "", root);
  finish_walk(walk);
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
