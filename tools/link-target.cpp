// SPDX-License-Identifier: MIT
#include "link-target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace {

// Everything before the last "/": "/" for a path right below the root, "."
// for a path without one.
std::string directory_part(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

// Where a path is looked at: through the theme's descriptor below the
// theme, as it stands elsewhere. Below the theme the path goes on after
// every "/" that follows the theme path: an absolute link text may double
// it, and what still began with a "/" would be looked at from the root,
// not from the descriptor.
struct Place {
  int dir_fd;
  const char* path;
};

Place place_of(const ThemeDir& theme, const std::string& prefix, const std::string& path) {
  if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) {
    const size_t below = path.find_first_not_of('/', prefix.size());
    if (below != std::string::npos) return {theme.fd(), path.c_str() + below};
  }
  return {AT_FDCWD, path.c_str()};
}

std::optional<std::string> read_link(Place place, off_t size_hint) {
  std::string text(static_cast<size_t>(size_hint > 0 ? size_hint : 255) + 1, '\0');
  for (;;) {
    ssize_t length = readlinkat(place.dir_fd, place.path, text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < text.size()) {
      text.resize(static_cast<size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

std::optional<std::string> resolve_link_target(const ThemeDir& theme, const std::string& path) {
  const std::string prefix = join_prefix(theme.path());
  std::string current = path;
  struct stat status;
  for (int followed = 0; followed < MAX_LINKS_FOLLOWED; followed++) {
    const Place place = place_of(theme, prefix, current);
    if (fstatat(place.dir_fd, place.path, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode))
      break;
    std::optional<std::string> text = read_link(place, status.st_size);
    if (!text) break;
    current = (*text)[0] == '/' ? *text : join_path(directory_part(current), *text);
  }
  if (current == path) return std::nullopt;
  return current;
}
