// SPDX-License-Identifier: MIT
#include "theme-dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <glib.h>

#include <limits.h>

#include <cerrno>
#include <deque>

#include "link-target.h"
#include "paths.h"

namespace {

// Opens tried while the kernel finds a path renamed under it.
constexpr int RENAMED_TRIES = 16;

int flags_for(EntryType type) {
  switch (type) {
    case EntryType::directory:
      return O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    case EntryType::regular_file:
      return O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    case EntryType::any:
      break;
  }
  return O_PATH | O_CLOEXEC;
}

OpenedEntry failed(int error) {
  OpenedEntry opened;
  opened.error = error;
  return opened;
}

OpenedEntry untrusted() {
  OpenedEntry opened = failed(EPERM);
  opened.untrusted_link = true;
  return opened;
}

// Opens path as the system resolves it, links and all.
OpenedEntry open_plainly(int at, const char* path, int flags) {
  OpenedEntry opened;
  opened.fd.reset(openat(at, path, flags));
  if (!opened.fd) opened.error = errno;
  return opened;
}

OpenedEntry open_resolving(int at, const char* path, int flags, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  const long fd = syscall(SYS_openat2, at, path, &how, sizeof how);
  if (fd < 0) return failed(errno);
  OpenedEntry opened;
  opened.fd.reset(static_cast<int>(fd));
  return opened;
}

// The kernel resolves the path and keeps it below the root: EXDEV when it
// would leave, ENOSYS on kernels without the call.
OpenedEntry open_beneath(const ThemeDir& theme, const std::string& relative, int flags) {
  return open_resolving(theme.fd(), relative.empty() ? "." : relative.c_str(), flags,
                        RESOLVE_BENEATH);
}

// The components of path, in order.
std::deque<std::string> components_of(const std::string& path) {
  std::deque<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

void push_front_components(std::deque<std::string>& rest, const std::string& path) {
  const std::deque<std::string> components = components_of(path);
  rest.insert(rest.begin(), components.begin(), components.end());
}

std::string read_link_text(int link_fd, off_t size) {
  std::string text(static_cast<size_t>(size > 0 ? size : 255) + 1, '\0');
  for (;;) {
    const ssize_t length = readlinkat(link_fd, "", text.data(), text.size());
    if (length < 0) return "";
    if (static_cast<size_t>(length) < text.size()) return text.substr(0, size_t(length));
    text.resize(text.size() * 2);
  }
}

// Opens name in the directory at `at` with the flags, as the entry that the
// status given describes: an entry swapped meanwhile is not opened.
OpenedEntry open_examined(int at, const std::string& name, int flags, const struct stat& examined) {
  OpenedEntry opened;
  opened.fd.reset(openat(at, name.c_str(), flags | O_NOFOLLOW));
  struct stat status;
  if (!opened.fd) return failed(errno == ELOOP ? EAGAIN : errno);
  if (fstat(opened.fd.get(), &status) != 0) return failed(errno);
  if (status.st_dev != examined.st_dev || status.st_ino != examined.st_ino) return failed(EAGAIN);
  return opened;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The root that absolute links lead to: the theme's root to resolve in, or
// the system's.
UniqueFd open_root(int root_fd) {
  return UniqueFd(root_fd >= 0 ? openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                               : open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Whether entry, found in the directory whose status is given, may be
// another user's doing: the directory lets others than those the theme
// trusts add or rename entries, and is not sticky with a trusted owner's
// entry, which nobody else may rename.
bool others_may_have_put(const ThemeDir& theme, const struct stat& directory,
                         const struct stat& entry) {
  const bool others_write =
      !theme.trusts(directory.st_uid) || (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return others_write && ((directory.st_mode & S_ISVTX) == 0 || !theme.trusts(entry.st_uid));
}

// A directory the walk is at: open, its status, and its depth below the
// theme root (-1 when outside it).
struct WalkPlace {
  UniqueFd fd;
  struct stat status;
  int depth;
};

// Resolves path one component at a time from the directory at place, as
// the kernel would, but in the theme's root to resolve in, if any, and
// under the theme's trust: once the path has passed a link the theme does
// not trust or an entry others may have put, it may not climb out of the
// theme, follow an absolute link, or go on outside.
OpenedEntry open_following_trusted(const ThemeDir& theme, WalkPlace place,
                                   const std::string& path, int flags) {
  struct stat root;
  const bool in_root = theme.root_fd() >= 0;
  if (in_root && fstat(theme.root_fd(), &root) != 0) return failed(errno);
  std::deque<std::string> rest = components_of(path);
  bool tainted = false;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (tainted && place.depth <= 0) return untrusted();
      if (in_root && same_file(place.status, root)) continue;
      place.depth = place.depth > 0 ? place.depth - 1 : -1;
      place.fd.reset(openat(place.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!place.fd || fstat(place.fd.get(), &place.status) != 0) return failed(errno);
      continue;
    }
    UniqueFd next(openat(place.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!next) return failed(errno);
    if (fstat(next.get(), &status) != 0) return failed(errno);
    tainted = tainted || others_may_have_put(theme, place.status, status) ||
              (S_ISLNK(status.st_mode) && !theme.trusts(status.st_uid));
    if (tainted && place.depth < 0) return untrusted();
    if (S_ISLNK(status.st_mode)) {
      if (++links > MAX_LINKS_FOLLOWED) return failed(ELOOP);
      const std::string text = read_link_text(next.get(), status.st_size);
      if (text.empty()) return failed(ENOENT);
      if (text[0] == '/') {
        if (tainted) return untrusted();
        place.fd = open_root(theme.root_fd());
        if (!place.fd || fstat(place.fd.get(), &place.status) != 0) return failed(errno);
        place.depth = -1;
      }
      push_front_components(rest, text);
      continue;
    }
    if (rest.empty()) {
      if ((flags & O_PATH) != 0) {
        OpenedEntry opened;
        opened.fd = std::move(next);
        return opened;
      }
      return open_examined(place.fd.get(), name, flags, status);
    }
    place.fd = std::move(next);
    place.status = status;
    if (place.depth >= 0) place.depth++;
  }
  // The path ended at a directory it walked to, such as the root itself.
  return open_plainly(place.fd.get(), ".", flags);
}

// The walk's start at the directory open at fd, depth below the theme root.
std::optional<WalkPlace> place_at(int fd, int depth) {
  WalkPlace place{UniqueFd(openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, depth};
  if (!place.fd || fstat(place.fd.get(), &place.status) != 0) return std::nullopt;
  return place;
}

// Opens the entry once: EAGAIN when something on its path was renamed
// meanwhile. Without the kernel's resolution below the root, or where the
// path leaves it, the path is resolved as the theme trusts its links.
OpenedEntry try_open(const ThemeDir& theme, const std::string& relative, int flags,
                     bool beneath) {
  OpenedEntry opened = beneath ? open_beneath(theme, relative, flags) : failed(ENOSYS);
  const bool leaves = opened.error == EXDEV;
  if (leaves || opened.error == ENOSYS) {
    std::optional<WalkPlace> root;
    if (!theme.resolves_links_itself())
      opened = open_plainly(theme.fd(), relative.empty() ? "." : relative.c_str(), flags);
    else if ((root = place_at(theme.fd(), 0)))
      opened = open_following_trusted(theme, std::move(*root), relative, flags);
    else
      opened = failed(errno);
    opened.left_theme = leaves && opened.fd;
  }
  return opened;
}

void reopen_entry(OpenedEntry& opened) {
  opened.fd = reopen_regular_file(opened.fd.get(), opened.error);
  opened.not_regular = opened.error == EINVAL;
}

// Opens each component of path as given resolves it, from "/" or the root
// for an absolute path, else from the working directory or the root.
UniqueFd walk_given_path(const std::string& path, const GivenPaths& given, int root_fd, int flags,
                         int& error, std::string& refused_link) {
  struct stat root, here;
  UniqueFd current(path[0] == '/' || root_fd >= 0 ? open_root(root_fd)
                                                  : UniqueFd(open(".", O_PATH | O_CLOEXEC)));
  if (!current || fstat(current.get(), &here) != 0 || fstat(open_root(root_fd).get(), &root) != 0) {
    error = errno;
    return UniqueFd();
  }
  // Each component with the end of the part of the path it came from.
  std::deque<std::pair<std::string, size_t>> rest;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) rest.emplace_back(path.substr(start, end - start), end);
    start = end + 1;
  }
  int links = 0;
  while (!rest.empty()) {
    const auto [name, given_end] = rest.front();
    rest.pop_front();
    if (name == "." || (name == ".." && same_file(here, root))) continue;
    UniqueFd next(openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!next || fstat(next.get(), &status) != 0) {
      error = errno;
      return UniqueFd();
    }
    if (S_ISLNK(status.st_mode)) {
      const bool others = status.st_uid != 0 && geteuid() == 0 &&
                          (here.st_uid == status.st_uid || (here.st_mode & (S_IWGRP | S_IWOTH)));
      if (given.refuse_others_links && others) {
        error = EPERM;
        refused_link = path.substr(0, given_end);
        return UniqueFd();
      }
      const std::string text = read_link_text(next.get(), status.st_size);
      if (++links > MAX_LINKS_FOLLOWED || text.empty()) {
        error = text.empty() ? ENOENT : ELOOP;
        return UniqueFd();
      }
      if (text[0] == '/') current = open_root(root_fd);
      std::deque<std::string> components = components_of(text);
      for (auto it = components.rbegin(); it != components.rend(); ++it)
        rest.emplace_front(*it, given_end);
      if (!current || fstat(current.get(), &here) != 0) {
        error = errno;
        return UniqueFd();
      }
      continue;
    }
    current = std::move(next);
    here = status;
  }
  UniqueFd opened(openat(current.get(), ".", flags | O_CLOEXEC));
  if (!opened) error = errno;
  return opened;
}

}  // namespace

UniqueFd open_given_directory(const std::string& path, const GivenPaths& given, int root_fd,
                              int flags, int& error, std::string& refused_link) {
  if (given.refuse_others_links || (root_fd >= 0 && path.empty()))
    return walk_given_path(path, given, root_fd, flags, error, refused_link);
  OpenedEntry opened =
      root_fd >= 0 ? open_resolving(root_fd, path.c_str(), flags | O_CLOEXEC, RESOLVE_IN_ROOT)
                   : open_plainly(AT_FDCWD, path.c_str(), flags | O_CLOEXEC);
  error = opened.error;
  return std::move(opened.fd);
}

ThemeDir::ThemeDir(std::string path, const GivenPaths& given)
    : path_(std::move(path)), given_(given) {
  if (!given_.root.empty()) {
    root_fd_.reset(open(given_.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) {
      error_ = errno;
      return;
    }
  }
  fd_ = open_given_directory(path_, given_, root_fd(), O_RDONLY | O_DIRECTORY | O_NONBLOCK,
                             error_, refused_link_);
  struct stat status;
  if (!fd_) return;
  if (fstat(fd_.get(), &status) != 0) {
    error_ = errno;
    fd_.reset();
    return;
  }
  owner_ = status.st_uid;
  group_ = status.st_gid;
  as_root_ = geteuid() == 0;
}

OpenedEntry open_in_theme(const ThemeDir& theme, const std::string& relative, EntryType type) {
  const int flags = flags_for(type == EntryType::regular_file ? EntryType::any : type);
  // The kernel cannot always tell that a path with ".." in it stays below the
  // root while something anywhere is renamed: it asks to try again, and in
  // the end the path is resolved one component at a time.
  OpenedEntry opened = try_open(theme, relative, flags, true);
  for (int tries = 1; tries < RENAMED_TRIES && opened.error == EAGAIN; tries++)
    opened = try_open(theme, relative, flags, tries + 1 < RENAMED_TRIES);
  if (opened.fd && type == EntryType::regular_file) reopen_entry(opened);
  return opened;
}

// Opens name in the directory open at dir_fd, outside the theme, which a
// path of the theme led to as the theme trusts its links.
OpenedEntry open_below_outside(const ThemeDir& theme, int dir_fd, const std::string& name,
                               EntryType type) {
  const int flags = flags_for(type == EntryType::regular_file ? EntryType::any : type);
  std::optional<WalkPlace> place;
  OpenedEntry opened = !theme.resolves_links_itself()
                           ? open_plainly(dir_fd, name.c_str(), flags)
                       : (place = place_at(dir_fd, -1))
                           ? open_following_trusted(theme, std::move(*place), name, flags)
                           : failed(errno);
  if (opened.fd && type == EntryType::regular_file) reopen_entry(opened);
  opened.left_theme = bool(opened.fd);
  return opened;
}

OpenedEntry open_outside(const ThemeDir& theme, const std::string& location,
                         const std::string& name, EntryType type) {
  const OpenedEntry at = open_resolving(AT_FDCWD, location.c_str(),
                                        O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
  return at.fd ? open_below_outside(theme, at.fd.get(), name, type) : failed(at.error);
}

std::optional<std::string> sibling_named(int dir_fd, const char* name) {
  char text[NAME_MAX + 2];
  const ssize_t length = readlinkat(dir_fd, name, text, sizeof text);
  if (length <= 0 || size_t(length) >= sizeof text) return std::nullopt;
  const std::string_view read(text, size_t(length));
  if (read.find('/') != read.npos || read == "." || read == "..") return std::nullopt;
  return std::string(read);
}

EntryStatus status_in_theme(const ThemeDir& theme, int dir_fd, const std::string& dir_relative,
                            const char* name, bool is_link, bool outside) {
  EntryStatus entry;
  const bool resolves = theme.resolves_links_itself();
  if (!resolves || !is_link) {
    if (fstatat(dir_fd, name, &entry.status, resolves ? AT_SYMLINK_NOFOLLOW : 0) != 0)
      entry.error = errno;
    if (entry.error || !S_ISLNK(entry.status.st_mode)) return entry;
  }
  const std::optional<std::string> sibling = outside ? std::nullopt : sibling_named(dir_fd, name);
  if (sibling && fstatat(dir_fd, sibling->c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISLNK(entry.status.st_mode))
    return entry;
  // Below a directory out of the theme, from there: a path from the theme
  // again would cost status reads for every step of it.
  const OpenedEntry opened = outside ? open_below_outside(theme, dir_fd, name, EntryType::any)
                                     : open_in_theme(theme, join_path(dir_relative, name),
                                                     EntryType::any);
  entry.untrusted_link = opened.untrusted_link;
  entry.error = opened.error;
  if (opened.fd && fstat(opened.fd.get(), &entry.status) != 0) entry.error = errno;
  return entry;
}

UniqueFd reopen_regular_file(int path_fd, int& error) {
  struct stat status;
  if (fstat(path_fd, &status) != 0) {
    error = errno;
    return UniqueFd();
  }
  if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
    return UniqueFd();
  }
  UniqueFd fd(open(descriptor_path(path_fd).c_str(), flags_for(EntryType::regular_file)));
  if (!fd) error = errno;
  return fd;
}

bool resolves_beneath(const ThemeDir& theme, const std::string& relative) {
  return bool(open_beneath(theme, relative, O_PATH | O_CLOEXEC).fd);
}

// The calling thread's own: a theme's threads hold a table of descriptors
// apart from the process's.
std::string descriptor_path(int fd) { return "/proc/thread-self/fd/" + std::to_string(fd); }

std::string location_of(int fd) {
  gchar* target = g_file_read_link(descriptor_path(fd).c_str(), nullptr);
  std::string location = target && target[0] == '/' ? target : "";
  g_free(target);
  return location;
}

std::optional<std::string> read_open_file(int fd, size_t limit) {
  struct stat status;
  if (fstat(fd, &status) != 0) return std::nullopt;
  if (uint64_t(status.st_size) > limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  std::string contents;
  contents.reserve(size_t(status.st_size));
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return contents;
    // A file that grows while it is read.
    if (contents.size() + size_t(got) > limit) {
      errno = EFBIG;
      return std::nullopt;
    }
    contents.append(buffer, size_t(got));
    at += got;
  }
}

std::optional<std::string> read_in_theme(const ThemeDir& theme, const std::string& relative,
                                         OpenedEntry* failure, size_t limit) {
  OpenedEntry opened = open_in_theme(theme, relative, EntryType::regular_file);
  if (opened.fd) {
    if (std::optional<std::string> contents = read_open_file(opened.fd.get(), limit))
      return contents;
    opened.error = errno;
    opened.fd.reset();
  }
  if (failure) *failure = std::move(opened);
  return std::nullopt;
}
