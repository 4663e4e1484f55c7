#include "theme-scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "icon-metadata.h"
#include "image-data.h"

namespace {

struct DirectoryName {
  std::string name;
  unsigned char type;  // d_type as the directory read gave it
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

using DirEntries = std::unordered_map<std::string, ImageEntry>;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// All names of the directory but . and .., in ascending byte order.
std::vector<DirectoryName> read_sorted_names(DIR* dir) {
  std::vector<DirectoryName> names;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back({std::string(name), entry->d_type});
  }
  std::sort(names.begin(), names.end(),
            [](const DirectoryName& a, const DirectoryName& b) { return a.name < b.name; });
  return names;
}

// What the entry is once symbolic links are followed. The directory read
// already tells for everything but links; only those cost a status read.
EntryKind entry_kind(int dir_fd, const DirectoryName& entry, size_t path_length) {
  // A path the system would refuse by name is not looked at through the
  // directory descriptor either.
  if (path_length >= PATH_MAX) return EntryKind::other;
  if (entry.type == DT_DIR) return EntryKind::directory;
  if (entry.type == DT_REG) return EntryKind::regular_file;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return EntryKind::other;
  struct stat status;
  if (fstatat(dir_fd, entry.name.c_str(), &status, 0) != 0) return EntryKind::other;
  if (S_ISDIR(status.st_mode)) return EntryKind::directory;
  if (S_ISREG(status.st_mode)) return EntryKind::regular_file;
  return EntryKind::other;
}

struct Walk {
  ThemeScan& scan;
  std::vector<DirectoryId> open_directories;
};

// Moves one directory's entries into the icon table, each at the head of its
// name's list. A name that is only a .icon file here gives no entry.
void merge_dir_entries(DirEntries& dir_entries, IconTable& icon_table) {
  while (!dir_entries.empty()) {
    auto pair = dir_entries.extract(dir_entries.begin());
    if (pair.mapped().suffix_flags == SUFFIX_ICON) continue;
    EntryList& list = icon_table.try_emplace(std::move(pair.key())).first->second;
    list.insert(list.begin(), pair.mapped());
  }
}

void walk_directory(Walk& walk, const std::string& dir_path, const std::string& relative_path,
                    bool is_root);

struct DirectoryScan {
  Walk& walk;
  const std::string& relative_path;
  bool appended = false;
  uint32_t index = 0;
  DirEntries dir_entries;
};

// Records one recognised file of the directory being scanned.
void record_file(DirectoryScan& directory, const std::string& name, const std::string& path,
                 uint32_t flag) {
  std::string base_name = name.substr(0, name.rfind('.'));
  auto found = directory.dir_entries.find(base_name);
  if (found == directory.dir_entries.end()) {
    std::vector<std::string>& directory_list = directory.walk.scan.directory_list;
    if (!directory.appended) {
      directory.index = static_cast<uint32_t>(directory_list.size());
      directory_list.push_back(directory.relative_path);
      directory.appended = true;
    }
    ImageEntry entry;
    entry.directory_index = directory.index;
    found = directory.dir_entries.emplace(std::move(base_name), entry).first;
  }
  ImageEntry& entry = found->second;
  entry.suffix_flags |= flag;
  ThemeScan& scan = directory.walk.scan;
  if (!scan.index_only && !entry.pixel_record && (flag == SUFFIX_PNG || flag == SUFFIX_XPM))
    maybe_cache_image_data(scan, entry, path);
  if (flag == SUFFIX_ICON) maybe_cache_icon_data(scan, entry, path);
}

void scan_names(DirectoryScan& directory, DIR* dir, const std::string& dir_path, bool is_root) {
  for (const DirectoryName& entry : read_sorted_names(dir)) {
    std::string path = join_path(dir_path, entry.name);
    EntryKind kind = entry_kind(dirfd(dir), entry, path.size());
    if (kind == EntryKind::directory) {
      std::string child = is_root ? entry.name : join_path(directory.relative_path, entry.name);
      walk_directory(directory.walk, path, child, false);
      continue;
    }
    if (is_root || kind != EntryKind::regular_file) continue;
    if (uint32_t flag = suffix_flag(entry.name)) record_file(directory, entry.name, path, flag);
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
  DirectoryScan directory{walk, relative_path, false, 0, {}};
  scan_names(directory, dir, dir_path, is_root);
  closedir(dir);
  open.pop_back();
  merge_dir_entries(directory.dir_entries, walk.scan.icon_table);
}

}  // namespace

uint32_t suffix_flag(std::string_view name) {
  if (ends_with(name, ".png")) return SUFFIX_PNG;
  if (ends_with(name, ".svg")) return SUFFIX_SVG;
  if (ends_with(name, ".xpm")) return SUFFIX_XPM;
  if (ends_with(name, ".icon")) return SUFFIX_ICON;
  return 0;
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  size_t name_start = name.find_first_not_of('/');
  if (name_start == std::string_view::npos) return std::string(dir);
  name.remove_prefix(name_start);
  size_t dir_end = dir.find_last_not_of('/');
  // A first element made only of separators keeps them all.
  std::string joined(dir_end == std::string_view::npos ? dir : dir.substr(0, dir_end + 1));
  if (dir_end != std::string_view::npos) joined += '/';
  joined += name;
  return joined;
}

ThemeScan walk_theme_dir(const std::string& theme_path, bool index_only) {
  ThemeScan scan;
  scan.index_only = index_only;
  Walk walk{scan, {}};
  walk_directory(walk, theme_path, std::string(), true);
  return scan;
}
