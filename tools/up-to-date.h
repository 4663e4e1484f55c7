// SPDX-License-Identifier: MIT
// Whether the installed cache of a theme is still current, and the times a
// build gives the cache so that the next run can tell.
//
// A cache is current when nothing of the theme changed after its scan
// began. The moment the scan began comes from the file system's own clock
// (see file-system-clock.h): whatever changed before it has an earlier
// time, whatever changed after it a time not earlier, whether the file
// system keeps whole seconds, coarse times or fine-grained ones. The build
// gives the cache that moment as its modification time, so a change to
// anything in the theme after it gives the thing a modification or status-
// change time not earlier than the cache's.
//
// The theme directory is the one entry the install itself changes after the
// scan began. It gets a modification time just before the cache's, and the
// cache's status changes after the directory's last change by the install,
// at a later time: a change by anyone else to the directory afterwards gives
// it a modification time not earlier than the cache's, or a status-change
// time not earlier than the cache's.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "theme-dir.h"
#include "work-pool.h"

// Whether the status of an entry says it changed at or after scan_start.
bool changed_since(const struct stat& entry, const timespec& scan_start);

// What the currency checks of one call found in the directories they read
// whole, for the checks of the call's other themes that reach the same
// directories: themes lead by links into each other's size directories,
// and a system's themes are checked at once. Kept apart for each reader
// (root for root's themes, else the owner) and shared by the themes'
// threads. What a directory's links lead to, where a path of the theme
// decides it, is found again by each check.
class WalkedDirectories {
 public:
  struct Key {
    bool as_root;
    uid_t reader;
    dev_t device;
    ino_t inode;
    bool operator<(const Key& other) const;
  };
  struct Found {
    // The latest modification or status change of its entries but those
    // links.
    timespec newest{};
    std::vector<std::pair<std::string, struct stat>> subdirectories;
    std::vector<std::string> links;  // resolved again by each check, by its path
  };
  // Given what the check that read a directory found of it, or null when
  // it could not read it whole.
  using WhenRead = std::function<void(std::shared_ptr<const Found>)>;
  enum class Turn {
    take,  // another check found it: found is set
    read,  // this check reads it, and tells finished() when done
    wait,  // another check reads it now, and calls when_read once done
  };
  Turn claim(const Key& key, std::shared_ptr<const Found>& found, WhenRead when_read);
  // The check that claimed the directory is done with it: what it found, or
  // null when it did not read it whole, for the next check to read.
  void finished(const Key& key, std::shared_ptr<const Found> found);
  // What was found of the directory; null while none was.
  std::shared_ptr<const Found> find(const Key& key) const;

 private:
  struct Directory {
    std::shared_ptr<const Found> found;
    std::vector<WhenRead> waiting;  // while it is read
  };
  mutable std::mutex mutex_;
  std::map<Key, Directory> directories_;
};

// True when the theme's cache exists (a file, not a link) and nothing of the
// theme's tree (links followed as the theme trusts them, as the scan
// follows them, each directory read once) changed after its scan began. Entries whose status cannot be
// read are ignored; the walk stops at the first change. The directories are
// read on the pool's threads. With walked, a directory that another theme's
// check of the call read whole is not read again but for its links; one
// that another check is reading is waited for, not read at the same time;
// and one this check reads whole is added.
bool cache_is_current(const ThemeDir& theme, WorkPool& pool,
                      WalkedDirectories* walked = nullptr);

// The same rule for a lookup, whose answer depends on nothing but which
// files each directory that index.theme lists holds: true when the theme
// directory passes the install's test against the cache whose status is
// given, and no directory at the paths given, nor any on the way to one
// (links followed), changed after the cache's scan began. A file added,
// removed or renamed changes its directory. Nothing is listed, so that a
// lookup through the cache costs a status read per directory.
bool cache_is_current_for(const ThemeDir& theme, const struct stat& cache,
                          const std::vector<std::string>& directories);
