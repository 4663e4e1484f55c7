// SPDX-License-Identifier: MIT
#include "theme-prune.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cache-install.h"
#include "paths.h"
#include "unique-fd.h"

namespace {

// Unlinks the two cache names inside the opened theme directory, then tries to remove the
// directory itself. That last step runs only if neither unlink failed and at least one removed a
// file. No code lists the directory: the kernel's refusal to remove one that still has entries is
// what spares other content.
enum class Removal { removed, absent, failed };

// Works through the open descriptor, so a renamed path cannot redirect it; a symbolic link at the
// name is itself removed, not its target.
Removal remove_file(const ThemeDir& theme, const char* name, Messages& messages) {
  if (unlinkat(theme.fd(), name, 0) == 0) return Removal::removed;
  if (errno == ENOENT || errno == ENOTDIR) return Removal::absent;
  messages.push_back(format_message(_("Could not remove %s: %s\n"),
                                    theme_file(theme.path(), name).c_str(), g_strerror(errno)));
  return Removal::failed;
}

// Removes the theme directory through its parent, resolved as the theme's
// path was, if its name there still names the directory that was pruned. False, with errno set, when it could
// not.
bool remove_directory(const ThemeDir& theme) {
  std::string path = theme.path();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  // "/a/b/" has become "/a/b" and gives "/a" and "b"; "/b" gives "/" and "b"; a bare "b" gives "."
  // and "b".
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int error = 0;
  std::string refused_link;
  const UniqueFd parent_fd = open_given_directory(parent, theme.given(), theme.root_fd(),
                                                  O_PATH | O_DIRECTORY, error, refused_link);
  // Lets a failed open report its cause; the stat calls below set errno themselves.
  errno = error;
  struct stat named, pruned;
  if (!parent_fd || fstatat(parent_fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(theme.fd(), &pruned) != 0)
    return false;
  if (named.st_dev != pruned.st_dev || named.st_ino != pruned.st_ino) {
    errno = ENOTEMPTY;  // another directory by now: left as it is
    return false;
  }
  return unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

PruneResult prune_theme_directory(const ThemeDir& theme) {
  PruneResult result;
  const Removal cache = remove_file(theme, CACHE_FILE_NAME, result.messages);
  const Removal temporary = remove_file(theme, TEMPORARY_FILE_NAME, result.messages);
  result.cache_removed = cache == Removal::removed || temporary == Removal::removed;
  // cache_removed may be true here although ok stays false, when only one of the two failed.
  if (cache == Removal::failed || temporary == Removal::failed) return result;
  result.ok = true;
  if (!result.cache_removed) return result;
  if (remove_directory(theme)) {
    // Either errno means that the directory stays in place, which still counts as success.
    result.directory_removed = true;
  } else if (errno != ENOTEMPTY && errno != EEXIST) {
    result.ok = false;
    result.messages.push_back(
        format_message(_("Could not remove the directory %s, left empty: %s\n"),
                       theme.path().c_str(), g_strerror(errno)));
  }
  return result;
}
