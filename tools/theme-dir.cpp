// SPDX-License-Identifier: MIT
#include "theme-dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <glib.h>

#include <limits.h>

#include <sys/resource.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "link-target.h"
#include "paths.h"

struct ResolvedDirectory;

bool others_may_write(const ThemeDir& theme, const struct stat& directory) {
  return !theme.trusts(directory.st_uid) || (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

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

// The text of the link name in the directory open at at ("" for the link
// open at at), whose size is given; "" when it cannot be read.
std::string read_link_text(int at, const char* name, off_t size) {
  std::string text(static_cast<size_t>(size > 0 ? size : 255) + 1, '\0');
  for (;;) {
    const ssize_t length = readlinkat(at, name, text.data(), text.size());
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
// another user's doing: others may write the directory, and it is not
// sticky with a trusted owner's entry, which nobody else may rename.
bool others_may_have_put(const ThemeDir& theme, const struct stat& directory,
                         const struct stat& entry) {
  return others_may_write(theme, directory) &&
         ((directory.st_mode & S_ISVTX) == 0 || !theme.trusts(entry.st_uid));
}

// A directory the walk is at: its descriptor, its status, and its depth
// below the theme root (-1 when outside it). The descriptor is the walk's
// own, that of a directory part resolved before, or the caller's.
struct WalkPlace {
  int fd = -1;
  UniqueFd owned;
  std::shared_ptr<const ResolvedDirectory> resolved;
  struct stat status {};
  int depth = -1;
  void own(UniqueFd next) {
    owned = std::move(next);
    resolved.reset();
    fd = owned.get();
  }
};

// One walk of a path as the theme trusts its links: where it is, whether it
// has passed a link the theme does not trust or an entry others may have
// put (tainted), and the links it followed.
struct TrustedWalk {
  const ThemeDir& theme;
  WalkPlace place;
  bool tainted = false;
  int links = 0;
  bool in_root = false;  // in the theme's root to resolve in, whose status follows
  struct stat root {};
};

// Steps to the parent of the directory the walk is at; within the root to
// resolve in, its root is its own parent.
std::optional<OpenedEntry> climb(TrustedWalk& walk) {
  WalkPlace& place = walk.place;
  if (walk.tainted && place.depth <= 0) return untrusted();
  if (walk.in_root && same_file(place.status, walk.root)) return std::nullopt;
  place.depth = place.depth > 0 ? place.depth - 1 : -1;
  place.own(UniqueFd(openat(place.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  if (!place.owned || fstat(place.fd, &place.status) != 0) return failed(errno);
  return std::nullopt;
}

// Takes the walk past the entry whose status is given, where it is: an
// entry others may have put, or a link the theme does not trust, taints the
// walk, which may then not go on outside the theme.
std::optional<OpenedEntry> pass_entry(TrustedWalk& walk, const struct stat& status) {
  walk.tainted = walk.tainted || others_may_have_put(walk.theme, walk.place.status, status) ||
                 (S_ISLNK(status.st_mode) && !walk.theme.trusts(status.st_uid));
  if (walk.tainted && walk.place.depth < 0) return untrusted();
  return std::nullopt;
}

// Opens the entry name where the walk is, only to tell what it is, and
// passes it.
std::optional<OpenedEntry> look_at(TrustedWalk& walk, const std::string& name, UniqueFd& next,
                                   struct stat& status) {
  next.reset(openat(walk.place.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!next) return failed(errno);
  if (fstat(next.get(), &status) != 0) return failed(errno);
  return pass_entry(walk, status);
}

// Reads the text of the link name in the directory open at at ("" for the
// link open at at), whose status is given, into text; an absolute one
// takes the walk to the root first.
std::optional<OpenedEntry> follow(TrustedWalk& walk, int at, const char* name,
                                  const struct stat& status, std::string& text) {
  if (++walk.links > MAX_LINKS_FOLLOWED) return failed(ELOOP);
  text = read_link_text(at, name, status.st_size);
  if (text.empty()) return failed(ENOENT);
  if (text[0] == '/') {
    if (walk.tainted) return untrusted();
    walk.place.own(open_root(walk.theme.root_fd()));
    if (!walk.place.owned || fstat(walk.place.fd, &walk.place.status) != 0) return failed(errno);
    walk.place.depth = -1;
  }
  return std::nullopt;
}

// Walks the components, each a directory on the way, links and all.
std::optional<OpenedEntry> pass_each(TrustedWalk& walk, std::deque<std::string> rest) {
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    std::optional<OpenedEntry> failure;
    if (name == "..") {
      if ((failure = climb(walk))) return failure;
      continue;
    }
    UniqueFd next;
    struct stat status;
    if ((failure = look_at(walk, name, next, status))) return failure;
    if (S_ISLNK(status.st_mode)) {
      std::string text;
      if ((failure = follow(walk, next.get(), "", status, text))) return failure;
      push_front_components(rest, text);
      continue;
    }
    walk.place.own(std::move(next));
    walk.place.status = status;
    if (walk.place.depth >= 0) walk.place.depth++;
  }
  return std::nullopt;
}

}  // namespace

// A directory part of a path or link text, resolved from a directory by a
// walk that was untainted there: where it led, and what the walk passed on
// the way.
struct ResolvedDirectory {
  UniqueFd start;  // held, so that its inode number passes to no other directory
  UniqueFd fd;
  struct stat status;
  int depth;
  bool tainted;
  int links;
};

// By the directory a part is resolved from (its identity and depth) and the
// part's text.
struct ResolvedDirectoryKey {
  dev_t device;
  ino_t inode;
  int depth;
  std::string text;
  bool operator<(const ResolvedDirectoryKey& other) const {
    return std::tie(device, inode, depth, text) <
           std::tie(other.device, other.inode, other.depth, other.text);
  }
};

struct ResolvedDirectories {
  explicit ResolvedDirectories(size_t kept) : capacity(kept) {}
  std::shared_ptr<const ResolvedDirectory> find(const ResolvedDirectoryKey& key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : found->second;
  }
  void add(const ResolvedDirectoryKey& key, std::shared_ptr<const ResolvedDirectory> resolved) {
    std::lock_guard<std::mutex> lock(mutex);
    if (capacity == 0 || !entries.emplace(key, std::move(resolved)).second) return;
    order.push_back(key);
    if (order.size() <= capacity) return;
    entries.erase(order.front());
    order.pop_front();
  }

  const size_t capacity;
  std::mutex mutex;
  std::map<ResolvedDirectoryKey, std::shared_ptr<const ResolvedDirectory>> entries;
  std::deque<ResolvedDirectoryKey> order;  // oldest first, the first to go
};

namespace {

// Walks the directory part of a path or link text: from what the theme
// resolved before, where the walk is untainted and within its links, else
// component by component, kept for the walks to come. A part resolved
// before leads where its walk led then, which is where a walk now leads
// unless someone the theme trusts changed the way since.
std::optional<OpenedEntry> pass(TrustedWalk& walk, const std::string& text) {
  std::deque<std::string> components = components_of(text);
  ResolvedDirectories* kept = walk.theme.resolved_directories();
  if (components.empty() || walk.tainted || !kept || kept->capacity == 0)
    return pass_each(walk, std::move(components));
  WalkPlace& place = walk.place;
  const ResolvedDirectoryKey key{place.status.st_dev, place.status.st_ino, place.depth, text};
  std::shared_ptr<const ResolvedDirectory> found = kept->find(key);
  if (found && walk.links + found->links <= MAX_LINKS_FOLLOWED) {
    place.fd = found->fd.get();
    place.owned.reset();
    place.status = found->status;
    place.depth = found->depth;
    place.resolved = std::move(found);
    walk.tainted = place.resolved->tainted;
    walk.links += place.resolved->links;
    return std::nullopt;
  }
  UniqueFd start(found ? -1 : fcntl(place.fd, F_DUPFD_CLOEXEC, 0));
  const int links_before = walk.links;
  if (std::optional<OpenedEntry> failure = pass_each(walk, std::move(components))) return failure;
  if (!start || !place.owned) return std::nullopt;
  place.resolved = std::make_shared<const ResolvedDirectory>(
      ResolvedDirectory{std::move(start), std::move(place.owned), place.status, place.depth,
                        walk.tainted, walk.links - links_before});
  kept->add(key, place.resolved);
  return std::nullopt;
}

// Reads the status of the last component name of a walk asked for its
// status alone, and passes it, where what the read tells is what the walk
// would examine: anything but a link where others may put entries, which
// only a descriptor holds still. read tells whether it did.
std::optional<OpenedEntry> read_last(TrustedWalk& walk, const std::string& name,
                                     struct stat& status, bool& read) {
  if (fstatat(walk.place.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return failed(errno);
  read = !S_ISLNK(status.st_mode) || !others_may_write(walk.theme, walk.place.status);
  return read ? pass_entry(walk, status) : std::nullopt;
}

// Resolves path one component at a time from the directory at place, as
// the kernel would, but in the theme's root to resolve in, if any, and
// under the theme's trust: once the path has passed a link the theme does
// not trust or an entry others may have put, it may not climb out of the
// theme, follow an absolute link, or go on outside. The directory part of
// the path and of each link's text is passed as a whole, its last
// component then opened. Asked for its status alone, the last component is
// only read, and a link there in a directory where only those the theme
// trusts put entries is read by its name, for which nobody else can put
// another link: what the walk gives has no descriptor then.
OpenedEntry open_following_trusted(const ThemeDir& theme, WalkPlace place,
                                   const std::string& path, int flags,
                                   struct stat* status_only = nullptr) {
  TrustedWalk walk{theme, std::move(place), false, 0, theme.root_fd() >= 0, {}};
  if (walk.in_root && fstat(theme.root_fd(), &walk.root) != 0) return failed(errno);
  // The path ended at a directory it walked to, such as the root itself.
  auto at_directory = [&] {
    OpenedEntry opened = open_plainly(walk.place.fd, ".", flags);
    if (status_only && opened.fd && fstat(opened.fd.get(), status_only) != 0) return failed(errno);
    return opened;
  };
  std::string text = path;
  for (;;) {
    const size_t end = text.find_last_not_of('/');
    if (end == std::string::npos) return at_directory();
    const size_t slash = text.rfind('/', end);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = text.substr(begin, end + 1 - begin);
    std::optional<OpenedEntry> failure = pass(walk, text.substr(0, begin));
    if (failure) return std::move(*failure);
    if (name == "." || name == "..") {
      if (name == ".." && (failure = climb(walk))) return std::move(*failure);
      return at_directory();
    }
    UniqueFd next;
    struct stat status;
    bool read = false;
    if (status_only && (failure = read_last(walk, name, status, read))) return std::move(*failure);
    if (read && S_ISLNK(status.st_mode)) {
      if ((failure = follow(walk, walk.place.fd, name.c_str(), status, text)))
        return std::move(*failure);
      continue;
    }
    if (!read && (failure = look_at(walk, name, next, status))) return std::move(*failure);
    if (S_ISLNK(status.st_mode)) {
      if ((failure = follow(walk, next.get(), "", status, text))) return std::move(*failure);
      continue;
    }
    if (status_only) {
      *status_only = status;
      return OpenedEntry();
    }
    if ((flags & O_PATH) != 0) {
      OpenedEntry opened;
      opened.fd = std::move(next);
      return opened;
    }
    return open_examined(walk.place.fd, name, flags, status);
  }
}

// The walk's start at the directory open at fd, which the caller keeps
// open, depth below the theme root.
std::optional<WalkPlace> place_at(int fd, int depth) {
  WalkPlace place;
  place.fd = fd;
  place.depth = depth;
  if (fstat(fd, &place.status) != 0) return std::nullopt;
  return place;
}

// Opens the entry once: EAGAIN when something on its path was renamed
// meanwhile. Without the kernel's resolution below the root, or where the
// path leaves it, the path is resolved as the theme trusts its links. With
// status, what is opened is read into it, or only read.
OpenedEntry try_open(const ThemeDir& theme, const std::string& relative, int flags,
                     bool beneath, struct stat* status) {
  OpenedEntry opened = beneath ? open_beneath(theme, relative, flags) : failed(ENOSYS);
  const bool leaves = opened.error == EXDEV;
  if (leaves || opened.error == ENOSYS) {
    WalkPlace root;
    root.fd = theme.fd();
    root.status = theme.status();
    root.depth = 0;
    opened = theme.resolves_links_itself()
                 ? open_following_trusted(theme, std::move(root), relative, flags, status)
                 : open_plainly(theme.fd(), relative.empty() ? "." : relative.c_str(), flags);
    opened.left_theme = leaves && opened.fd;
  }
  if (status && opened.fd && fstat(opened.fd.get(), status) != 0) opened = failed(errno);
  return opened;
}

// open_in_theme, with flags; with status, as try_open.
OpenedEntry open_in_theme_with(const ThemeDir& theme, const std::string& relative, int flags,
                               struct stat* status) {
  // The kernel cannot always tell that a path with ".." in it stays below the
  // root while something anywhere is renamed: it asks to try again, and in
  // the end the path is resolved one component at a time.
  OpenedEntry opened = try_open(theme, relative, flags, true, status);
  for (int tries = 1; tries < RENAMED_TRIES && opened.error == EAGAIN; tries++)
    opened = try_open(theme, relative, flags, tries + 1 < RENAMED_TRIES, status);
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
      const std::string text = read_link_text(next.get(), "", status.st_size);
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

namespace {

// Directory parts kept at most: Debian's themes resolve a few hundred each
// (about one for every directory of links with a "/" in their text). Each
// holds two descriptors, a small share of what the run may open.
size_t directories_kept() {
  constexpr size_t MOST_KEPT = 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return std::min<rlim_t>(MOST_KEPT, limit.rlim_cur / 16);
}

}  // namespace

ThemeDir::ThemeDir(std::string path, const GivenPaths& given)
    : path_(std::move(path)),
      given_(given),
      resolved_(std::make_unique<ResolvedDirectories>(directories_kept())) {
  if (!given_.root.empty()) {
    root_fd_.reset(open(given_.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) {
      error_ = errno;
      return;
    }
  }
  fd_ = open_given_directory(path_, given_, root_fd(), O_RDONLY | O_DIRECTORY | O_NONBLOCK,
                             error_, refused_link_);
  if (!fd_) return;
  if (fstat(fd_.get(), &status_) != 0) {
    error_ = errno;
    fd_.reset();
    status_ = {};
    return;
  }
  as_root_ = geteuid() == 0;
}

ThemeDir::~ThemeDir() = default;
ThemeDir::ThemeDir(ThemeDir&& other) noexcept = default;
ThemeDir& ThemeDir::operator=(ThemeDir&& other) noexcept = default;

void ThemeDir::act_as_owner() {
  as_root_ = false;
  resolved_ = std::make_unique<ResolvedDirectories>(resolved_ ? resolved_->capacity : 0);
}

OpenedEntry open_in_theme(const ThemeDir& theme, const std::string& relative, EntryType type) {
  const int flags = flags_for(type == EntryType::regular_file ? EntryType::any : type);
  OpenedEntry opened = open_in_theme_with(theme, relative, flags, nullptr);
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

OutsideLink step_outside(const ThemeDir& theme, int dir_fd, const struct stat& directory,
                         const char* name, struct stat& status, std::string& sibling) {
  if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return OutsideLink::walk;
  if (others_may_have_put(theme, directory, status) ||
      (S_ISLNK(status.st_mode) && !theme.trusts(status.st_uid)))
    return OutsideLink::untrusted;
  if (!S_ISLNK(status.st_mode)) return OutsideLink::not_link;
  // Where others may put entries, the link read may not be the one
  // examined.
  std::optional<std::string> named =
      others_may_write(theme, directory) ? std::nullopt : sibling_named(dir_fd, name);
  if (!named) return OutsideLink::walk;
  sibling = std::move(*named);
  return OutsideLink::sibling;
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
  // Below a directory out of the theme, from there: a path from the theme
  // again would cost status reads for every step of it.
  const int flags = flags_for(EntryType::any);
  std::optional<WalkPlace> place;
  const OpenedEntry opened =
      !outside ? open_in_theme_with(theme, join_path(dir_relative, name), flags, &entry.status)
      : (place = place_at(dir_fd, -1))
          ? open_following_trusted(theme, std::move(*place), name, flags, &entry.status)
          : failed(errno);
  entry.untrusted_link = opened.untrusted_link;
  entry.error = opened.error;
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

namespace {

// The absolute path location, as seen from the theme's root to resolve in;
// "" for one outside it.
std::string seen_from_given_root(const ThemeDir& theme, const std::string& location) {
  if (theme.root_fd() < 0 || location.empty()) return location;
  const std::string root = location_of(theme.root_fd());
  if (root == "/") return location;
  if (root.empty() || location.compare(0, root.size(), root) != 0) return "";
  if (location.size() == root.size()) return "/";
  return location[root.size()] == '/' ? location.substr(root.size()) : "";
}

std::string resolved_plainly(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  const std::string resolved = real ? real : "";
  free(real);
  return resolved;
}

}  // namespace

std::string real_location(const ThemeDir& theme) {
  if (theme.root_fd() < 0) return resolved_plainly(descriptor_path(theme.fd()));
  return seen_from_given_root(theme, location_of(theme.fd()));
}

std::string real_path(const ThemeDir& theme, const std::string& path) {
  if (theme.root_fd() < 0) return resolved_plainly(path);
  OpenedEntry opened;
  for (int tries = 0; tries < RENAMED_TRIES; tries++) {
    opened = open_resolving(theme.root_fd(), path.empty() ? "." : path.c_str(),
                            O_PATH | O_CLOEXEC, RESOLVE_IN_ROOT);
    if (opened.error != EAGAIN) break;
  }
  return opened.fd ? seen_from_given_root(theme, location_of(opened.fd.get())) : "";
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
