// SPDX-License-Identifier: MIT
#include "icon-presence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache-format.h"
#include "paths.h"
#include "theme-scanner.h"

namespace {

enum class Found { icon, nothing, unsure };

bool names_image(std::string_view name) {
  const uint32_t flag = suffix_flag(name);
  return flag != 0 && flag != SUFFIX_ICON;
}

// What a link, or an entry whose type the directory read does not tell, is
// as the theme trusts its links: its status, nothing when it leads nowhere
// or out of the theme by a link the theme does not trust.
struct Followed {
  Found found = Found::nothing;
  bool is_directory = false;
};

Followed follow(const ThemeDir& theme, int dir_fd, const char* name, const std::string& relative,
                bool image) {
  struct stat status;
  if (fstatat(dir_fd, name, &status, 0) != 0)
    return {leads_nowhere(errno) ? Found::nothing : Found::unsure};
  // The directory is opened as the theme trusts its links when it is read.
  if (S_ISDIR(status.st_mode)) return {Found::nothing, true};
  if (!S_ISREG(status.st_mode) || !image) return {};
  const OpenedEntry opened = open_in_theme(theme, relative, EntryType::any);
  if (!opened.fd)
    return {opened.untrusted_link || leads_nowhere(opened.error) ? Found::nothing : Found::unsure};
  if (fstat(opened.fd.get(), &status) != 0) return {Found::unsure};
  return {S_ISREG(status.st_mode) ? Found::icon : Found::nothing};
}

struct Walk {
  const ThemeDir& theme;
  std::set<std::pair<dev_t, ino_t>> seen;  // each directory is read once
  std::vector<std::string> to_read;        // below the theme, "" for its root
};

// Reads the directory at relative: an icon in it, or its subdirectories
// added to those to read.
Found read_directory(Walk& walk, const std::string& relative) {
  OpenedEntry opened = open_in_theme(walk.theme, relative, EntryType::directory);
  if (!opened.fd)
    return opened.untrusted_link || leads_nowhere(opened.error) ? Found::nothing : Found::unsure;
  // What a link leads to out of the theme may be as large as the whole file
  // system: the scan reads it, within its bounds.
  if (opened.left_theme) return Found::unsure;
  struct stat status;
  if (fstat(opened.fd.get(), &status) != 0) return Found::unsure;
  if (!walk.seen.insert({status.st_dev, status.st_ino}).second) return Found::nothing;
  if (walk.seen.size() + walk.to_read.size() > MAX_DIRECTORY_PATHS) return Found::unsure;
  DIR* dir = fdopendir(opened.fd.get());
  if (!dir) return Found::unsure;
  opened.fd.release();
  const bool is_root = relative.empty();
  Found found = Found::nothing;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) found = Found::unsure;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Files directly in the root are never icons.
    const bool image = !is_root && names_image(name);
    const std::string path = join_path(relative, name);
    Followed followed;
    if (entry->d_type == DT_REG) {
      followed.found = image ? Found::icon : Found::nothing;
    } else if (entry->d_type == DT_DIR) {
      followed.is_directory = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      followed = follow(walk.theme, dirfd(dir), entry->d_name, path, image);
    }
    if (followed.is_directory) walk.to_read.push_back(path);
    if (followed.found != Found::nothing) {
      found = followed.found;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool holds_no_icons(const ThemeDir& theme) {
  Walk walk{theme, {}, {""}};
  // Depth first, so that the first icon of a normal theme comes soon.
  while (!walk.to_read.empty()) {
    const std::string relative = std::move(walk.to_read.back());
    walk.to_read.pop_back();
    if (read_directory(walk, relative) != Found::nothing) return false;
  }
  return true;
}
