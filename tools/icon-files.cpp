// SPDX-License-Identifier: MIT
#include "icon-files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string_view>

#include "cache-install.h"
#include "cache-validator.h"
#include "icon-cache-reader.h"
#include "messages.h"
#include "paths.h"
#include "up-to-date.h"

namespace {

bool holds_file(const ThemeDir& theme, const std::string& path) {
  const OpenedEntry opened = open_in_theme(theme, path, EntryType::any);
  struct stat status;
  return opened.fd && fstat(opened.fd.get(), &status) == 0 && S_ISREG(status.st_mode);
}

// Of the files that flags name in the directory, those that are there.
uint32_t files_held(const ThemeDir& theme, const std::string& directory, const std::string& name,
                    uint32_t flags) {
  uint32_t held = 0;
  for (const auto& [flag, suffix] : IMAGE_SUFFIXES)
    if ((flags & flag) && holds_file(theme, join_path(directory, name + suffix))) held |= flag;
  return held;
}

IconFiles unusable(std::string fault) {
  IconFiles files;
  files.cache = CacheUse::unusable;
  files.cache_fault = std::move(fault);
  return files;
}

struct MappedFileUnref {
  void operator()(GMappedFile* mapped) const { g_mapped_file_unref(mapped); }
};
using MappedFilePtr = std::unique_ptr<GMappedFile, MappedFileUnref>;

std::string_view contents_of(const MappedFilePtr& mapped) {
  return {g_mapped_file_get_contents(mapped.get()), g_mapped_file_get_length(mapped.get())};
}

// The theme's cache, open, with its status; none where there is none, or
// where it is no regular file, with why in files.
UniqueFd open_cache(const ThemeDir& theme, struct stat& status, IconFiles& files) {
  // Never followed where it is a link, as no run of the tool follows it,
  // and opened for reading only once it is known to be a regular file.
  const UniqueFd found(openat(theme.fd(), CACHE_FILE_NAME, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found && errno == ENOENT) return UniqueFd();
  if (!found || fstat(found.get(), &status) != 0) {
    files = unusable(g_strerror(errno));
    return UniqueFd();
  }
  int error = 0;
  UniqueFd fd = S_ISREG(status.st_mode) ? reopen_regular_file(found.get(), error) : UniqueFd();
  if (!fd)
    files = unusable(error && error != EINVAL ? g_strerror(error) : _("it is not a regular file"));
  return fd;
}

// The cache, mapped, where it is current for the directories and valid;
// else how it is not, in files.
MappedFilePtr usable_cache(const ThemeDir& theme, const std::vector<std::string>& directories,
                           IconFiles& files) {
  struct stat status;
  const UniqueFd fd = open_cache(theme, status, files);
  if (!fd) return nullptr;
  if (!cache_is_current_for(theme, status, directories)) {
    files.cache = CacheUse::out_of_date;
    return nullptr;
  }
  GError* error = nullptr;
  MappedFilePtr mapped(g_mapped_file_new_from_fd(fd.get(), FALSE, &error));
  if (!mapped) {
    files = unusable(error->message);
    g_error_free(error);
    return nullptr;
  }
  // Anyone who may write the theme may have put it there: it is checked
  // whole before anything in it is believed.
  const std::string_view bytes = contents_of(mapped);
  CacheFault fault;
  if (!verify_cache_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          &fault)) {
    files = unusable(fault.check);
    return nullptr;
  }
  files.cache = CacheUse::used;
  return mapped;
}

}  // namespace

IconFiles icon_files(const ThemeDir& theme, const std::vector<std::string>& directories,
                     const std::string& name) {
  IconFiles files;
  const MappedFilePtr cache = usable_cache(theme, directories, files);
  std::map<std::string_view, uint32_t> cached;
  if (cache)
    for (const CachedDirectory& directory : cached_directories(contents_of(cache), name))
      cached[directory.path] |= directory.flags;
  for (const std::string& directory : directories) {
    uint32_t flags = SUFFIX_PNG | SUFFIX_SVG | SUFFIX_XPM;
    if (cache) {
      const auto found = cached.find(directory);
      flags = found == cached.end() ? 0 : found->second;
    }
    files.flags.push_back(directory.empty() ? 0 : files_held(theme, directory, name, flags));
  }
  return files;
}

std::string theme_subdirectory(std::string listed) {
  clean_path(listed);
  while (listed.compare(0, 2, "./") == 0) listed.erase(0, 2);
  if (listed == "." || listed == ".." || listed.compare(0, 3, "../") == 0 ||
      (!listed.empty() && listed[0] == '/'))
    return "";
  return listed;
}
