// SPDX-License-Identifier: MIT
// A theme directory, opened once. Everything a run reads or writes in the
// theme goes through its descriptor, so that a path renamed, or swapped for
// a link, while the run goes on leads it nowhere else. Files and
// directories of the theme are opened without blocking and checked to be
// what they should be, and nothing but regular files and directories is
// opened for reading. Run as root on a theme root owns, a path that has
// passed another user's link, or a directory that others may write, never
// leaves the theme afterwards, whatever links follow: what others put there
// cannot carry what only root may read into the cache. (A theme that
// another user owns is read as that user: see owner-identity.h.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "unique-fd.h"

// How the paths of the command line resolve.
struct GivenPaths {
  // "" for the system's root; else the directory in which every path, and
  // every link met on the way or in a theme, resolves, as if it were "/".
  std::string root;
  // Run as root, a component that is another user's link in a directory
  // that user may change is not followed.
  bool refuse_others_links = false;
};

// The directory parts of paths and link texts that the walks of a theme
// resolved, for the walks after them (see theme-dir.cpp).
struct ResolvedDirectories;

class ThemeDir {
 public:
  // Opens the directory at path, as the user gave it (links in it are
  // followed as given resolves them); error() tells why it could not be.
  explicit ThemeDir(std::string path, const GivenPaths& given = {});
  ~ThemeDir();
  ThemeDir(ThemeDir&& other) noexcept;
  ThemeDir& operator=(ThemeDir&& other) noexcept;

  bool is_open() const { return bool(fd_); }
  int error() const { return error_; }
  // The part of the path, as given, that is a link given refuses to follow;
  // error() is EPERM then.
  const std::string& refused_link() const { return refused_link_; }
  int fd() const { return fd_.get(); }
  // As given: the cache's paths and messages name it so.
  const std::string& path() const { return path_; }
  // Its status as it was opened: what its mode and owner let others put
  // in it is read once.
  const struct stat& status() const { return status_; }
  uid_t owner() const { return status_.st_uid; }
  gid_t group() const { return status_.st_gid; }
  // Whether what owner made may lead out of the theme. Run as root, the
  // theme is root's: another user's is read as that user.
  bool trusts(uid_t owner) const { return !as_root_ || owner == 0; }
  bool as_root() const { return as_root_; }
  // From now on the run acts as the theme's owner, with no rights of root:
  // nothing resolved with root's rights leads its walks.
  void act_as_owner();
  // The directory that absolute links lead to: -1 for the system's root.
  int root_fd() const { return root_fd_.get(); }
  // Whether links are resolved one component at a time, as the rules of a
  // run as root or of a root to resolve in ask, rather than by the system.
  bool resolves_links_itself() const { return as_root_ || root_fd_; }
  const GivenPaths& given() const { return given_; }
  // Shared by the run's threads, which resolve links at once; null for a
  // directory moved from.
  ResolvedDirectories* resolved_directories() const { return resolved_.get(); }

 private:
  std::string path_;
  GivenPaths given_;
  UniqueFd root_fd_;
  UniqueFd fd_;
  int error_ = 0;
  std::string refused_link_;
  struct stat status_ {};
  bool as_root_ = false;
  std::unique_ptr<ResolvedDirectories> resolved_;
};

// Opens the directory at path as given resolves it, with flags (O_PATH or
// O_RDONLY, with O_DIRECTORY). root_fd is given's root, open, or -1. A
// refused link fails it with EPERM, its part of the path in refused_link.
UniqueFd open_given_directory(const std::string& path, const GivenPaths& given, int root_fd,
                              int flags, int& error, std::string& refused_link);

enum class EntryType {
  directory,     // opened for reading its names
  regular_file,  // opened for reading
  any,           // opened only to tell what it is (O_PATH)
};

// Whether others than those the theme trusts may add or rename entries of
// the directory whose status is given.
bool others_may_write(const ThemeDir& theme, const struct stat& directory);

// The name of the entry of its own directory that the link name in the
// directory open at dir_fd leads to, when its text is such a name alone: the
// most common link of themes, which cannot lead out of a directory of the
// theme, whoever made it. Nothing for any other text, or a link that cannot
// be read.
std::optional<std::string> sibling_named(int dir_fd, const char* name);

// What one status read of the link name, in the directory open at dir_fd
// out of the theme, whose status is given, tells of the walk by which
// open_below_outside follows it; sibling names the entry it leads to.
enum class OutsideLink {
  walk,       // only the walk can tell
  untrusted,  // another user's link, or one that others may have put: the walk refuses it
  not_link,   // no link any more: the walk gives the status read
  // A link the theme trusts, to another entry of a directory in which only
  // those it trusts put entries: the walk gives that entry, unless it is a
  // link too.
  sibling,
};
OutsideLink step_outside(const ThemeDir& theme, int dir_fd, const struct stat& directory,
                         const char* name, struct stat& status, std::string& sibling);

// The status of an entry, links followed as the theme trusts them.
struct EntryStatus {
  struct stat status {};
  int error = 0;                // the system's reason when it could not be read
  bool untrusted_link = false;  // a link that may not lead out of the theme does
};

// The status of the entry name in the directory open at dir_fd, which is
// at dir_relative in the theme; is_link when the directory
// read said it is a link, outside when the directory is one out of the
// theme that a path of it led to. Where the theme resolves links itself, a
// link is resolved as open_in_theme resolves it, even one to another entry
// of the directory, which callers tell apart first (sibling_named); else by
// the system in one call.
EntryStatus status_in_theme(const ThemeDir& theme, int dir_fd, const std::string& dir_relative,
                            const char* name, bool is_link, bool outside);

struct OpenedEntry {
  UniqueFd fd;       // open when the entry could be opened as the type asked
  int error = 0;     // the system's reason when it could not
  bool untrusted_link = false;  // a path that may not lead out of the theme does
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

// The regular file open at path_fd (O_PATH), opened again for reading
// through that descriptor; for anything else, whose open could have effects
// or block, nothing, with error EINVAL (or the system's reason).
UniqueFd reopen_regular_file(int path_fd, int& error);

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

// What a check names: where the theme directory is now, and where path
// (spelled from the theme path as given) leads once every link on it is
// followed, resolved as the command line's paths are; absolute paths as
// seen from the root that those resolve in ("/" when none is given). ""
// where the system cannot tell, or path leads nowhere.
std::string real_location(const ThemeDir& theme);
std::string real_path(const ThemeDir& theme, const std::string& path);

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
