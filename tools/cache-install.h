// SPDX-License-Identifier: MIT
// The temporary cache file of one build, from its creation to its
// installation. Like a lock file, it has one way forward and one way back:
// commit makes it durable, validates it and renames it over the installed
// cache; anything else removes it, and only while its name still names the
// file it created, so that a file another run made there is left alone.
//
// It is the lock that runs on one theme take turns on, too: the run that
// made it holds a write lock on it, which only those who may write the
// theme can take, and a run that finds it waits until that run is done. The
// file is readable by its owner alone until it is complete, so that nobody
// else can hold a lock on it either.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "messages.h"
#include "theme-dir.h"
#include "unique-fd.h"

// The files of the install, in the theme directory.
constexpr const char* CACHE_FILE_NAME = "icon-theme.cache";
constexpr const char* TEMPORARY_FILE_NAME = ".icon-theme.cache";

// How long a run waits for another run on the same theme before it gives up.
constexpr std::chrono::seconds LOCK_PATIENCE{300};
// How long it waits before it says that it waits.
constexpr std::chrono::seconds LOCK_WAIT_TOLD_AFTER{1};

// The system calls through which the install can fail, so that tests can
// make each of them fail in turn.
struct InstallCalls {
  int (*openat)(int dir_fd, const char* path, int flags, mode_t mode);
  FILE* (*fdopen)(int fd, const char* mode);
  int (*fsync)(int fd);
  int (*fclose)(FILE* stream);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  // Takes a write lock on the whole file open at fd, without waiting.
  int (*lock)(int fd);
};

// The system's own calls.
const InstallCalls& system_install_calls();

// What a step of the install did, and what it leaves on disk.
struct InstallResult {
  bool ok = false;              // the step succeeded
  bool cache_replaced = false;  // the new cache is in place, even if a later step failed
  bool invalid = false;         // the written file is not a valid cache
  bool temporary_kept = false;  // the temporary file stays, for inspection
  Messages messages;            // what failed, naming the file and the system's reason
};

// A wait for another run on the theme, over the tries a run makes.
struct LockWait {
  std::chrono::milliseconds patience = LOCK_PATIENCE;
  std::function<void()> told_waiting;  // called once, when the wait is long
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool told = false;
};

class TemporaryCache {
 public:
  enum class State {
    ready,   // made and locked: the stream takes the cache
    busy,    // another run's temporary file is in the way, and that run goes on
    failed,  // no file could be made: failure() tells why
  };

  // Makes the temporary file in the theme and locks it, removing first what
  // is in the way but another run's live file.
  explicit TemporaryCache(const ThemeDir& theme, const InstallCalls& calls = system_install_calls());
  // Removes the temporary file unless it was committed or kept.
  ~TemporaryCache();
  TemporaryCache(const TemporaryCache&) = delete;
  TemporaryCache& operator=(const TemporaryCache&) = delete;

  State state() const { return state_; }
  // When busy: waits until the other run is done, then the caller looks at
  // the theme again and makes a new one. False when the wait's patience ran
  // out first.
  bool wait_for_other_run(LockWait& wait);

  // The temporary file's path, which messages about it name.
  const std::string& path() const { return temporary_path_; }
  // The stream to write the cache through, while ready.
  FILE* stream() const { return stream_; }
  const InstallResult& failure() const { return failure_; }

  // The moment the scan of the theme begins, on the clock of the theme's
  // file system, read after the file was made. Call while ready.
  timespec scan_start() const;

  // Flushes, syncs and closes the file, validates it, checks that its path
  // still names it, renames it over the installed cache, dates it and the
  // theme directory by the moment its scan began (see up-to-date.h), and
  // syncs the theme directory. Call once, while ready.
  InstallResult commit(const timespec& scan_start);

  // After a commit: the installed file this run wrote and validated, open
  // for reading, whatever its name names by now.
  int installed_fd() const { return committed_ ? held_.get() : -1; }

  // Leaves the temporary file where it is when this goes.
  void keep() { kept_ = true; }

  // For a theme without icons: removes the temporary file and the installed
  // cache.
  void uninstall();

 private:
  bool create();
  bool clear_the_way();
  bool names_own_file() const;
  bool theme_changed_since(const timespec& scan_start) const;
  void stamp(const timespec& scan_start, bool theme_changed) const;
  bool sync_theme_directory() const;
  Messages write_failure(int error) const;
  void close_stream();

  const ThemeDir& theme_;
  std::string temporary_path_, installed_path_;
  const InstallCalls& calls_;
  State state_ = State::failed;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  // The file, open for reading and writing and locked, held until this goes
  // so that its inode number cannot pass to a file created after it.
  UniqueFd held_;
  UniqueFd in_the_way_;  // while busy: the other run's file
  bool kept_ = false, committed_ = false;
  InstallResult failure_;
};

// The line after a message that a write to the file at path failed: the
// file, and the system's reason.
std::string write_error_line(const std::string& path, int error);

// Flushes, syncs and closes stream, which is closed whatever fails; errno is
// left as the failing call set it.
bool safe_fclose(FILE* stream, const InstallCalls& calls = system_install_calls());
