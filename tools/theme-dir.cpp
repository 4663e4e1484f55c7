// SPDX-License-Identifier: MIT
#include "theme-dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <glib.h>

#include <cerrno>
#include <deque>

#include "link-target.h"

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

// A component of the path being resolved; one that a link brings in
// remembers whether the theme trusts that link.
struct Step {
  std::string name;
  bool untrusted;
};

void push_front_components(std::deque<Step>& rest, const std::string& path, bool untrusted) {
  std::deque<Step> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back({path.substr(start, end - start), untrusted});
    start = end + 1;
  }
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

// Resolves path one component at a time from the directory open at current,
// depth below the theme root (-1 when outside it), as the kernel would,
// following a link the theme does not trust only while the path stays
// inside the theme: it may not climb out of the root, name an absolute
// path, or be met outside.
OpenedEntry open_following_trusted(const ThemeDir& theme, UniqueFd current, int depth,
                                   const std::string& path, int flags) {
  std::deque<Step> rest;
  push_front_components(rest, path, false);
  int links = 0;
  while (!rest.empty()) {
    const Step step = rest.front();
    rest.pop_front();
    if (step.name == ".") continue;
    if (step.name == "..") {
      if (depth == 0 && step.untrusted) return untrusted();
      depth = depth > 0 ? depth - 1 : -1;
      current.reset(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!current) return failed(errno);
      continue;
    }
    UniqueFd next(openat(current.get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!next) return failed(errno);
    if (fstat(next.get(), &status) != 0) return failed(errno);
    if (S_ISLNK(status.st_mode)) {
      const bool trusted = theme.trusts(status.st_uid);
      if (++links > MAX_LINKS_FOLLOWED) return failed(ELOOP);
      if (!trusted && depth < 0) return untrusted();
      const std::string text = read_link_text(next.get(), status.st_size);
      if (text.empty()) return failed(ENOENT);
      if (text[0] == '/') {
        if (!trusted) return untrusted();
        current.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        depth = -1;
      }
      push_front_components(rest, text, !trusted);
      continue;
    }
    if (rest.empty()) {
      if ((flags & O_PATH) != 0) {
        OpenedEntry opened;
        opened.fd = std::move(next);
        return opened;
      }
      return open_examined(current.get(), step.name, flags, status);
    }
    current = std::move(next);
    if (depth >= 0) depth++;
  }
  // The path ended at a directory it walked to, such as the root itself.
  return open_plainly(current.get(), ".", flags);
}

// Opens the entry once: EAGAIN when something on its path was renamed
// meanwhile. Without the kernel's resolution below the root, or where the
// path leaves it, the path is resolved as the theme trusts its links.
OpenedEntry try_open(const ThemeDir& theme, const std::string& relative, int flags, bool beneath) {
  OpenedEntry opened = beneath ? open_beneath(theme, relative, flags) : failed(ENOSYS);
  const bool leaves = opened.error == EXDEV;
  if (leaves || opened.error == ENOSYS) {
    if (theme.as_root()) {
      UniqueFd root(openat(theme.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
      opened = root ? open_following_trusted(theme, std::move(root), 0, relative, flags)
                    : failed(errno);
    } else {
      opened = open_plainly(theme.fd(), relative.empty() ? "." : relative.c_str(), flags);
    }
    opened.left_theme = leaves && opened.fd;
  }
  return opened;
}

}  // namespace

ThemeDir::ThemeDir(std::string path) : path_(std::move(path)) {
  fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  struct stat status;
  if (!fd_ || fstat(fd_.get(), &status) != 0) {
    error_ = errno;
    fd_.reset();
    return;
  }
  owner_ = status.st_uid;
  as_root_ = geteuid() == 0;
}

OpenedEntry open_in_theme(const ThemeDir& theme, const std::string& relative, EntryType type) {
  const int flags = flags_for(type);
  // The kernel cannot always tell that a path with ".." in it stays below the
  // root while something anywhere is renamed: it asks to try again, and in
  // the end the path is resolved one component at a time.
  OpenedEntry opened = try_open(theme, relative, flags, true);
  for (int tries = 1; tries < RENAMED_TRIES && opened.error == EAGAIN; tries++)
    opened = try_open(theme, relative, flags, tries + 1 < RENAMED_TRIES);
  struct stat status;
  if (opened.fd && type == EntryType::regular_file &&
      (fstat(opened.fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
    opened.fd.reset();
    opened.not_regular = true;
    opened.error = EINVAL;
  }
  return opened;
}

OpenedEntry open_outside(const ThemeDir& theme, const std::string& location,
                         const std::string& name, EntryType type) {
  OpenedEntry at = open_resolving(AT_FDCWD, location.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                                  RESOLVE_NO_SYMLINKS);
  if (!at.fd) return at;
  const int flags = flags_for(type);
  OpenedEntry opened = theme.as_root()
                            ? open_following_trusted(theme, std::move(at.fd), -1, name, flags)
                            : open_plainly(at.fd.get(), name.c_str(), flags);
  opened.left_theme = bool(opened.fd);
  return opened;
}

bool resolves_beneath(const ThemeDir& theme, const std::string& relative) {
  return bool(open_beneath(theme, relative, O_PATH | O_CLOEXEC).fd);
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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
