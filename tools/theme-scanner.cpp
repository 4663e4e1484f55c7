// SPDX-License-Identifier: MIT
#include "theme-scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "cache-format.h"
#include "icon-metadata.h"
#include "image-data.h"
#include "paths.h"

namespace {

// The names of one directory, read once: each NUL-terminated in one buffer.
struct DirectoryName {
  size_t offset;       // of the name in the directory's name buffer
  size_t length;
  unsigned char type;  // d_type as the directory read gave it
};

struct DirectoryNames {
  std::string buffer;
  std::vector<DirectoryName> names;  // in ascending byte order
  std::string_view name(const DirectoryName& entry) const {
    return std::string_view(buffer).substr(entry.offset, entry.length);
  }
  const char* c_name(const DirectoryName& entry) const { return buffer.c_str() + entry.offset; }
};

// Identity of a directory on the path from the theme root to the one being
// scanned; a link back to one of them would make the walk endless.
struct DirectoryId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryId& other) const {
    return device == other.device && inode == other.inode;
  }
};

enum class EntryKind { directory, regular_file, other };

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// All names of the directory but . and .., in ascending byte order.
DirectoryNames read_sorted_names(DIR* dir) {
  DirectoryNames read;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    read.names.push_back({read.buffer.size(), name.size(), entry->d_type});
    read.buffer.append(name.data(), name.size() + 1);
  }
  std::sort(read.names.begin(), read.names.end(),
            [&](const DirectoryName& a, const DirectoryName& b) { return read.name(a) < read.name(b); });
  return read;
}

// What the entry is once symbolic links are followed. The directory read
// already tells for everything but links; only those cost a status read.
EntryKind entry_kind(int dir_fd, const char* name, unsigned char type, size_t path_length) {
  // A path the system would refuse by name is not looked at through the
  // directory descriptor either.
  if (path_length >= PATH_MAX) return EntryKind::other;
  if (type == DT_DIR) return EntryKind::directory;
  if (type == DT_REG) return EntryKind::regular_file;
  if (type != DT_LNK && type != DT_UNKNOWN) return EntryKind::other;
  struct stat status;
  if (fstatat(dir_fd, name, &status, 0) != 0) return EntryKind::other;
  if (S_ISDIR(status.st_mode)) return EntryKind::directory;
  if (S_ISREG(status.st_mode)) return EntryKind::regular_file;
  return EntryKind::other;
}

struct Walk {
  ThemeScan& scan;
  std::vector<DirectoryId> open_directories;
  std::string name_key;  // reused, so that a name already in the table costs no allocation
};

// One icon base name of the directory being scanned, with its entry.
struct DirEntry {
  std::string_view base_name;  // in the directory's name buffer
  ImageEntry entry;
};

// Moves one directory's entries into the icon table, each at the head of its
// name's list. A name that is only a .icon file here gives no entry.
void merge_dir_entries(Walk& walk, const std::vector<DirEntry>& dir_entries) {
  IconTable& icon_table = walk.scan.icon_table;
  for (const DirEntry& dir_entry : dir_entries) {
    if (dir_entry.entry.suffix_flags == SUFFIX_ICON) continue;
    walk.name_key.assign(dir_entry.base_name);
    auto found = icon_table.find(walk.name_key);
    if (found == icon_table.end()) found = icon_table.emplace(walk.name_key, EntryList()).first;
    EntryList& list = found->second;
    list.insert(list.begin(), dir_entry.entry);
  }
}

void walk_directory(Walk& walk, const std::string& dir_path, const std::string& relative_path,
                    bool is_root);

struct DirectoryScan {
  Walk& walk;
  const std::string& relative_path;
  bool appended = false;
  uint32_t index = 0;
  std::vector<DirEntry> dir_entries;
  // The entries whose base name + "." begins the current name, longest
  // last. Names are sorted, so the files of one base name, which all begin
  // with it and a ".", come in one run that holds only names of the same
  // beginning: an entry whose run has ended is never needed again.
  std::vector<size_t> open_entries;
};

// The entry of base_name, the base name of file name, in the directory being
// scanned; created, and the directory indexed, when it is the first.
ImageEntry& dir_entry(DirectoryScan& directory, std::string_view name, std::string_view base_name) {
  std::vector<size_t>& open = directory.open_entries;
  auto run_goes_on = [&](size_t index) {
    std::string_view base = directory.dir_entries[index].base_name;
    return name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
           name[base.size()] == '.';
  };
  while (!open.empty() && !run_goes_on(open.back())) open.pop_back();
  if (!open.empty() && directory.dir_entries[open.back()].base_name == base_name)
    return directory.dir_entries[open.back()].entry;
  std::vector<std::string>& directory_list = directory.walk.scan.directory_list;
  if (!directory.appended) {
    directory.index = static_cast<uint32_t>(directory_list.size());
    directory_list.push_back(directory.relative_path);
    directory.appended = true;
  }
  ImageEntry entry;
  entry.directory_index = directory.index;
  open.push_back(directory.dir_entries.size());
  directory.dir_entries.push_back({base_name, entry});
  return directory.dir_entries.back().entry;
}

// Records one recognised file of the directory being scanned.
void record_file(DirectoryScan& directory, std::string_view name, const std::string& path,
                 uint32_t flag) {
  ImageEntry& entry = dir_entry(directory, name, name.substr(0, name.rfind('.')));
  entry.suffix_flags |= flag;
  ThemeScan& scan = directory.walk.scan;
  if (!scan.index_only && !entry.pixel_record && (flag == SUFFIX_PNG || flag == SUFFIX_XPM))
    maybe_cache_image_data(scan, entry, path);
  if (flag == SUFFIX_ICON) maybe_cache_icon_data(scan, entry, path);
}

void scan_names(DirectoryScan& directory, DIR* dir, const DirectoryNames& names,
                const std::string& dir_path, bool is_root) {
  std::string path = join_prefix(dir_path);
  const size_t prefix_length = path.size();
  for (const DirectoryName& entry : names.names) {
    std::string_view name = names.name(entry);
    EntryKind kind = entry_kind(dirfd(dir), names.c_name(entry), entry.type,
                                prefix_length + entry.length);
    if (kind == EntryKind::other || (is_root && kind == EntryKind::regular_file)) continue;
    uint32_t flag = kind == EntryKind::regular_file ? suffix_flag(name) : 0;
    if (kind == EntryKind::regular_file && !flag) continue;
    path.resize(prefix_length);
    path.append(name);
    if (kind == EntryKind::directory) {
      std::string child = is_root ? std::string(name) : join_path(directory.relative_path, name);
      walk_directory(directory.walk, path, child, false);
      if (directory.walk.scan.conflict) return;
      continue;
    }
    record_file(directory, name, path, flag);
    if (directory.walk.scan.conflict) return;
  }
}

void walk_directory(Walk& walk, const std::string& dir_path, const std::string& relative_path,
                    bool is_root) {
  DIR* dir = opendir(dir_path.c_str());
  if (!dir) return;
  struct stat status;
  if (fstat(dirfd(dir), &status) != 0) {
    closedir(dir);
    return;
  }
  DirectoryId id{status.st_dev, status.st_ino};
  auto& open = walk.open_directories;
  if (std::find(open.begin(), open.end(), id) != open.end()) {
    closedir(dir);
    return;
  }
  open.push_back(id);
  DirectoryNames names = read_sorted_names(dir);
  DirectoryScan directory{walk, relative_path, false, 0, {}, {}};
  scan_names(directory, dir, names, dir_path, is_root);
  closedir(dir);
  open.pop_back();
  merge_dir_entries(walk, directory.dir_entries);
}

}  // namespace

uint32_t suffix_flag(std::string_view name) {
  if (ends_with(name, ".png")) return SUFFIX_PNG;
  if (ends_with(name, ".svg")) return SUFFIX_SVG;
  if (ends_with(name, ".xpm")) return SUFFIX_XPM;
  if (ends_with(name, ".icon")) return SUFFIX_ICON;
  return 0;
}

ThemeScan walk_theme_dir(const std::string& theme_path, bool index_only) {
  ThemeScan scan;
  scan.index_only = index_only;
  Walk walk{scan, {}, {}};
  walk_directory(walk, theme_path, std::string(), true);
  return scan;
}

HeapRelease::~HeapRelease() { malloc_trim(0); }
