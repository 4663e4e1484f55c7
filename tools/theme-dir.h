// SPDX-License-Identifier: MIT
// A theme directory, opened once. Everything a run reads or writes in the
// theme goes through its descriptor, so that a path renamed, or swapped for
// a link, while the run goes on leads it nowhere else. Files and
// directories of the theme are opened without blocking and checked to be
// what they should be. Run as root, the tool follows a link that belongs to
// neither root nor the theme's owner only while it stays inside the theme,
// as the kernel follows links in shared directories: another user's link
// cannot carry what only root may read into the cache.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "unique-fd.h"

class ThemeDir {
 public:
  // Opens the directory at path, as the user gave it (links in it are
  // followed); error() tells why it could not be.
  explicit ThemeDir(std::string path);

  bool is_open() const { return bool(fd_); }
  int error() const { return error_; }
  int fd() const { return fd_.get(); }
  // As given: the cache's paths and messages name it so.
  const std::string& path() const { return path_; }
  uid_t owner() const { return owner_; }
  // Whether a link that owner made may lead out of the theme.
  bool trusts(uid_t owner) const { return !as_root_ || owner == 0 || owner == owner_; }
  bool as_root() const { return as_root_; }

 private:
  std::string path_;
  UniqueFd fd_;
  int error_ = 0;
  uid_t owner_ = 0;
  bool as_root_ = false;
};

enum class EntryType {
  directory,     // opened for reading its names
  regular_file,  // opened for reading
  any,           // opened only to tell what it is (O_PATH)
};

struct OpenedEntry {
  UniqueFd fd;       // open when the entry could be opened as the type asked
  int error = 0;     // the system's reason when it could not
  bool untrusted_link = false;  // a link that may not lead out of the theme does
  bool not_regular = false;     // a FIFO, device or socket where a file was asked for
  bool left_theme = false;      // the path led out of the theme on its way
};

// Opens the entry at relative, a path below the theme root ("" for the root
// itself), following links as the theme trusts them.
OpenedEntry open_in_theme(const ThemeDir& theme, const std::string& relative, EntryType type);

// Opens the entry name of the directory at location, outside the theme,
// which a path of the theme led to as the theme trusts its links: where no
// link is on the way to location, following a link at name as the theme
// trusts it out of the theme. A link on the way fails it with ELOOP.
// Cheaper than opening the whole path from the theme again.
OpenedEntry open_outside(const ThemeDir& theme, const std::string& location,
                         const std::string& name, EntryType type);

// Whether the path, relative to the theme, resolves below it, as the kernel
// tells in one call. False when it cannot tell: a path that leaves the theme
// on its way, an absolute link, a system without the call.
bool resolves_beneath(const ThemeDir& theme, const std::string& relative);

// The path by which the system opens again the file open at fd, whatever
// its names now are.
std::string descriptor_path(int fd);

// Where the file open at fd is, as an absolute path; "" where the system
// cannot tell.
std::string location_of(int fd);

// The contents of the file open at fd, from its start, if it holds at most
// limit bytes; nothing, with errno set, when it holds more (EFBIG) or cannot
// be read.
std::optional<std::string> read_open_file(int fd, size_t limit);

// The contents of the regular file at relative, opened as open_in_theme
// opens it, if it holds at most limit bytes. Nothing when it could not be
// opened or read, or holds more; failure, when given, then tells why (error
// is a read's when the open worked, EFBIG when the file holds more).
std::optional<std::string> read_in_theme(const ThemeDir& theme, const std::string& relative,
                                         OpenedEntry* failure = nullptr,
                                         size_t limit = SIZE_MAX);
