// SPDX-License-Identifier: MIT
// The temporary cache file of one build, from its creation to its
// installation. Like a lock file, it has one way forward and one way back:
// commit makes it durable, validates it and renames it over the installed
// cache; anything else removes it, and only while its path still names the
// file it created, so that a file another run made there is left alone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <time.h>

#include <cstdio>
#include <memory>
#include <string>

#include "messages.h"

// The files of the install, in the theme directory.
constexpr const char* CACHE_FILE_NAME = "icon-theme.cache";
constexpr const char* TEMPORARY_FILE_NAME = ".icon-theme.cache";

// The system calls through which the install can fail, so that tests can
// make each of them fail in turn.
struct InstallCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  FILE* (*fdopen)(int fd, const char* mode);
  int (*fsync)(int fd);
  int (*fclose)(FILE* stream);
  int (*rename)(const char* from, const char* to);
  int (*flock)(int fd, int operation);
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

class TemporaryCache {
 public:
  // Creates temporary_path exclusively, removing once whatever is in the
  // way. The new cache replaces installed_path; theme_path is the directory
  // whose times are set after the install.
  TemporaryCache(std::string temporary_path, std::string installed_path, std::string theme_path,
                 const InstallCalls& calls = system_install_calls());
  // Removes the temporary file unless it was committed or kept.
  ~TemporaryCache();
  TemporaryCache(const TemporaryCache&) = delete;
  TemporaryCache& operator=(const TemporaryCache&) = delete;

  // The temporary file's path, which messages about it name.
  const std::string& path() const { return temporary_path_; }
  // The stream to write the cache through; null when no file could be made,
  // and then failure() tells why.
  FILE* stream() const { return stream_; }
  const InstallResult& failure() const { return failure_; }

  // The moment the scan of the theme begins, on the clock of the theme's
  // file system, read after the file was made. Call with a stream.
  timespec scan_start() const;

  // Flushes, syncs and closes the file, validates it, checks that its path
  // still names it, renames it over the installed cache, dates it and the
  // theme directory by the moment its scan began (see up-to-date.h), and
  // syncs the theme directory. Call once, with a stream.
  InstallResult commit(const timespec& scan_start);

  // Leaves the temporary file where it is when this goes.
  void keep() { kept_ = true; }

  // For a theme without icons: removes the temporary file and the installed
  // cache.
  void uninstall();

 private:
  bool names_own_file() const;
  bool theme_changed_since(const timespec& scan_start) const;
  void stamp(const timespec& scan_start, bool theme_changed) const;
  bool sync_theme_directory() const;
  Messages write_failure(int error) const;
  void close_stream();

  std::string temporary_path_, installed_path_, theme_path_;
  const InstallCalls& calls_;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  // A second descriptor, held until the rename, so that the file's inode
  // number cannot pass to a file created after it.
  int held_ = -1;
  struct stat created_ {};
  bool kept_ = false, committed_ = false;
  InstallResult failure_;
};

// The line after a message that a write to the file at path failed: the
// file, and the system's reason.
std::string write_error_line(const std::string& path, int error);

// Flushes, syncs and closes stream, which is closed whatever fails; errno is
// left as the failing call set it.
bool safe_fclose(FILE* stream, const InstallCalls& calls = system_install_calls());
