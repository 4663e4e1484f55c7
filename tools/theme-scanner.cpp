// SPDX-License-Identifier: MIT
#include "theme-scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "cache-format.h"
#include "file-content.h"
#include "findings.h"
#include "icon-metadata.h"
#include "image-data.h"
#include "link-target.h"
#include "name-interner.h"
#include "paths.h"
#include "shared-record.h"

// The scan runs in two steps. First the threads of a pool read the
// directories, each on its own: its sorted names, what each name is, the
// icon base names it holds, and the files whose records linked files share,
// with their link targets and .icon contents read ahead. Then one thread
// puts the results together in the order of a walk that reads the names of
// every directory in sorted order and enters each subdirectory where its
// name comes: that order alone gives the directory indices, the order of
// every name's entries, and which paths share a record. Images are loaded
// last, again in parallel, once it is known which file each record holds.
namespace {

// Status reads of one directory that a thread takes at a time: the largest
// directories of real themes hold thousands of links.
constexpr size_t STATUS_READS_PER_TASK = 256;
constexpr uint32_t NO_FILE = UINT32_MAX;

enum class EntryKind : unsigned char {
  unknown,
  directory,
  regular_file,
  other,
  untrusted_link,  // run as root, a link of another user that leads out of the theme
};

// The names of one directory, read once: each NUL-terminated in one buffer.
struct DirectoryName {
  uint32_t offset;  // of the name in the directory's name buffer
  uint16_t length;
  unsigned char type;  // d_type as the directory read gave it
  EntryKind kind;
  int error;  // errno of a status read that failed, for a check
};

struct DirectoryNames {
  std::string buffer;
  std::vector<DirectoryName> names;  // in ascending byte order
  std::string_view name(const DirectoryName& entry) const {
    return std::string_view(buffer).substr(entry.offset, entry.length);
  }
  const char* c_name(const DirectoryName& entry) const { return buffer.c_str() + entry.offset; }
};

// Identity of a directory; a link back to one on its own path would make
// the walk endless.
struct DirectoryId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// A file whose records linked files share: every .icon file and, with
// image data, the first image of each base name in a directory.
struct RecordFile {
  uint32_t position;  // subdirectories of its directory whose names come before it
  uint32_t entry;     // its base name's entry in the directory
  bool is_icon_file;  // a .icon file; otherwise an image
  std::string path;
  std::optional<std::string> target;  // the cleaned end of its link chain
  std::optional<IconMetadata> read;   // a .icon file's contents, read ahead
};

// A base name's entry in one directory: its name's number and its flags.
using LocalEntry = uint32_t;
constexpr LocalEntry local_entry(uint32_t name, uint32_t flags) { return name << 4 | flags; }
constexpr uint32_t entry_name(LocalEntry entry) { return entry >> 4; }
constexpr uint32_t entry_flags(LocalEntry entry) { return entry & 0xF; }

// What the scan learns of one directory.
struct DirectoryNode {
  const DirectoryNode* parent = nullptr;
  std::string path;           // the theme path joined with relative_path
  std::string relative_path;  // "" for the theme root
  DirectoryId id;
  bool entered = false;  // read, and not a directory on its own path
  std::vector<std::unique_ptr<DirectoryNode>> children;  // subdirectories, in name order
  std::vector<LocalEntry> entries;       // its base names, in the order of their first files
  uint32_t first_file = NO_FILE;         // subdirectories whose names come before its first file
  std::vector<RecordFile> record_files;  // in name order
  Findings findings;                     // of a check: what reading the directory met
  bool outside = false;                  // for a check: reached through a link out of the theme
  // Reached out of the theme: where it is, so that its subdirectories open
  // from there while no link is on their way.
  std::string location;
  // Set by the assembly.
  uint32_t index = 0;  // its directory index
  // Per entry, once a record file gives it records: 1 + where they are
  // among the assembly's records.
  std::vector<uint32_t> records;
};

struct Scanner {
  const ThemeDir& theme;
  WorkPool& pool;
  NameInterner& names;
  const ScanOptions& options;
  // For a check: the theme as the system resolves it, with a "/"; the
  // length of the theme path and its "/".
  std::string real_theme_path;
  size_t root_prefix_length = 0;
  std::mutex unreadable_mutex;
  std::optional<UnreadablePath> unreadable;  // the first by path
  std::atomic<size_t> directories_entered{0};
};

// Whether an entry that could not be opened or examined for error leads
// nowhere, which a scan skips: it vanished, is a dangling or looping link, or
// has a path too long to open. Any other error leaves the scan unsure of
// what the directory holds.
bool leads_nowhere(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

// Tells that what is at path could not be read.
void tell_unreadable(Scanner& scanner, const std::string& path, int error) {
  std::lock_guard<std::mutex> lock(scanner.unreadable_mutex);
  if (!scanner.unreadable || path < scanner.unreadable->path)
    scanner.unreadable = UnreadablePath{path, error};
}

constexpr const char* UNTRUSTED_LINK_TEXT =
    "is a link of another user than root and the theme's owner that leads out of the theme, "
    "which a run as root does not follow";

// A check's words for a status read or open that failed.
std::string failure_text(int error) {
  if (error == ENOENT) return "is a dangling link: it leads to nothing";
  if (error == ELOOP) return "is a link loop: its links never end";
  if (error == ENAMETOOLONG) return "has a path too long for the system to open";
  return std::string("cannot be read: ") + g_strerror(error);
}

// A directory of the scan that could not be read: the build fails on it,
// and a check tells it as an error.
void tell_unreadable_directory(Scanner& scanner, DirectoryNode& node, int error) {
  tell_unreadable(scanner, node.path, error);
  if (scanner.options.check) node.findings.push_back({node.path, true, failure_text(error)});
}

// For a check: whether a link leads out of the theme, which is told. What
// lies below a directory out of the theme is out of it too, and not told
// again. Most links stay inside, which one call shows; the others are
// resolved component by component.
bool leads_outside(const Scanner& scanner, DirectoryNode& node, const std::string& path) {
  if (node.outside) return true;
  if (resolves_beneath(scanner.theme, path.substr(scanner.root_prefix_length)))
    return false;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  const std::string target = real;
  free(real);
  // The theme's root itself is inside it.
  if (join_prefix(target).compare(0, scanner.real_theme_path.size(), scanner.real_theme_path) == 0)
    return false;
  node.findings.push_back({path, false, "leads to " + target + ", outside the theme"});
  return true;
}

// All names of the directory but . and .., in ascending byte order; error
// is the reading's, 0 when every name was read.
DirectoryNames read_sorted_names(DIR* dir, int& error) {
  DirectoryNames read;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    read.names.push_back({static_cast<uint32_t>(read.buffer.size()),
                          static_cast<uint16_t>(name.size()), entry->d_type, EntryKind::unknown,
                          0});
    read.buffer.append(name.data(), name.size() + 1);
  }
  std::sort(
      read.names.begin(), read.names.end(),
      [&](const DirectoryName& a, const DirectoryName& b) { return read.name(a) < read.name(b); });
  return read;
}

EntryKind kind_of(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return EntryKind::directory;
  if (S_ISREG(status.st_mode)) return EntryKind::regular_file;
  return EntryKind::other;
}

// What a link leads to that the theme does not trust: it is followed only
// while it stays inside the theme.
EntryKind untrusted_link_kind(const ThemeDir& theme, const std::string& relative, int& error) {
  const OpenedEntry opened = open_in_theme(theme, relative, EntryType::any);
  if (opened.untrusted_link) return EntryKind::untrusted_link;
  struct stat status;
  if (!opened.fd || fstat(opened.fd.get(), &status) != 0) {
    error = opened.fd ? errno : opened.error;
    return EntryKind::other;
  }
  return kind_of(status);
}

// What the entry name of the directory open at dir_fd, at dir_relative in
// the theme, is once symbolic links are followed as the theme trusts them.
// The directory read already tells for everything but links; only those
// cost a status read, and a second one for a run as root in a directory
// that others than root and the theme's owner may write, which looks at
// the link's owner first.
EntryKind entry_kind(const ThemeDir& theme, int dir_fd, const std::string& dir_relative,
                     bool links_vouched_for, const char* name, unsigned char type,
                     size_t path_length, int& error) {
  // A path the system would refuse by name is not looked at through the
  // directory descriptor either.
  if (path_length >= PATH_MAX) {
    error = ENAMETOOLONG;
    return EntryKind::other;
  }
  if (type == DT_DIR) return EntryKind::directory;
  if (type == DT_REG) return EntryKind::regular_file;
  if (type != DT_LNK && type != DT_UNKNOWN) return EntryKind::other;
  struct stat status;
  if (theme.as_root() && !links_vouched_for) {
    if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      return EntryKind::other;
    }
    if (!S_ISLNK(status.st_mode)) return kind_of(status);
    if (!theme.trusts(status.st_uid))
      return untrusted_link_kind(theme, join_path(dir_relative, name), error);
  }
  if (fstatat(dir_fd, name, &status, 0) != 0) {
    error = errno;
    return EntryKind::other;
  }
  return kind_of(status);
}

// Whether every link in the directory whose status is given may be taken
// for root's or the theme owner's: nobody else may write the directory, so
// nobody else put a link there.
bool vouches_for_links(const ThemeDir& theme, const struct stat& directory) {
  return theme.trusts(directory.st_uid) && (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One directory being read: it stays open until every status read is done.
struct OpenDirectory {
  OpenDirectory(DirectoryNode& read_node, DIR* read_dir, bool vouched)
      : node(read_node),
        dir(read_dir),
        links_vouched_for(vouched),
        names(read_sorted_names(read_dir, read_error)),
        prefix_length(join_prefix(read_node.path).size()) {}
  ~OpenDirectory() { closedir(dir); }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  DirectoryNode& node;
  DIR* dir;
  bool links_vouched_for;
  int read_error = 0;  // before names, which it is set with
  DirectoryNames names;
  size_t prefix_length;  // of the directory's path and its "/"
  std::atomic<size_t> tasks_left{0};
};

void classify(const Scanner& scanner, OpenDirectory& open, size_t begin, size_t end) {
  for (size_t i = begin; i < end; i++) {
    DirectoryName& entry = open.names.names[i];
    entry.kind = entry_kind(scanner.theme, dirfd(open.dir), open.node.relative_path,
                            open.links_vouched_for, open.names.c_name(entry), entry.type,
                            open.prefix_length + entry.length, entry.error);
  }
}

// The entry of the base name of file name in the directory; created when
// it is the first. Names are sorted, so the files of one base name, which
// all begin with it and a ".", come in one run that holds only names of the
// same beginning: open holds the entries whose runs go on, longest last.
uint32_t dir_entry(Scanner& scanner, DirectoryNode& node, std::vector<std::string_view>& base_names,
                   std::vector<uint32_t>& open, std::string_view name, std::string_view base_name) {
  auto run_goes_on = [&](uint32_t entry) {
    std::string_view base = base_names[entry];
    return name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
           name[base.size()] == '.';
  };
  while (!open.empty() && !run_goes_on(open.back())) open.pop_back();
  if (!open.empty() && base_names[open.back()] == base_name) return open.back();
  const uint32_t entry = static_cast<uint32_t>(node.entries.size());
  open.push_back(entry);
  base_names.push_back(base_name);
  node.entries.push_back(local_entry(scanner.names.intern(base_name), 0));
  return entry;
}

void list_directory(Scanner& scanner, DirectoryNode& node);

DirectoryNode& add_child(DirectoryNode& node, const std::string& path, std::string_view name) {
  auto child = std::make_unique<DirectoryNode>();
  child->parent = &node;
  child->path = path;
  child->relative_path = node.parent ? join_path(node.relative_path, name) : std::string(name);
  node.children.push_back(std::move(child));
  return *node.children.back();
}

// Records a file of a directory below the root that has a suffix of an
// icon file.
void record_file(Scanner& scanner, DirectoryNode& node, const DirectoryName& entry,
                 std::string_view name, const std::string& path, uint32_t flag,
                 uint32_t entry_index, std::vector<bool>& has_image) {
  if (node.first_file == NO_FILE) node.first_file = static_cast<uint32_t>(node.children.size());
  node.entries[entry_index] |= flag;
  const bool is_icon_file = flag == SUFFIX_ICON;
  // A check shares images between links as a build with image data would,
  // to find their conflicts, but loads none.
  const bool is_image = (!scanner.options.index_only || scanner.options.check) &&
                        (flag == SUFFIX_PNG || flag == SUFFIX_XPM);
  if (!is_icon_file && !(is_image && !has_image[entry_index])) return;
  if (is_image) has_image[entry_index] = true;
  RecordFile file{static_cast<uint32_t>(node.children.size()),
                  entry_index,
                  is_icon_file,
                  path,
                  std::nullopt,
                  std::nullopt};
  // A file the directory read calls regular is no link.
  if (entry.type != DT_REG) {
    file.target = resolve_link_target(scanner.theme, path);
    if (file.target) clean_path(*file.target);
  }
  // One that cannot be read gives no metadata; a check tells why of the
  // entry itself, or that it is too large.
  OpenedEntry unread;
  const std::optional<std::string> contents =
      is_icon_file ? read_in_theme(scanner.theme, join_path(node.relative_path, name), &unread,
                                   MAX_ICON_FILE_SIZE)
                   : std::nullopt;
  if (is_icon_file && !contents && unread.error == EFBIG && scanner.options.check)
    node.findings.push_back({path, false,
                             "is larger than 1 MiB, more than any .icon file needs, so none of "
                             "it is used"});
  if (contents) {
    Findings notes;
    file.read = parse_icon_metadata(*contents, scanner.options.check ? &notes : nullptr);
    for (Finding& note : notes) {
      note.path = path;
      node.findings.push_back(std::move(note));
    }
  }
  node.record_files.push_back(std::move(file));
}

// For a check: what is wrong with one entry that the scan skips or reads;
// whether it leads out of the theme.
bool check_entry(const Scanner& scanner, OpenDirectory& open, const DirectoryName& entry,
                 const std::string& path, bool recorded) {
  DirectoryNode& node = open.node;
  if (entry.kind == EntryKind::untrusted_link) {
    node.findings.push_back({path, false, UNTRUSTED_LINK_TEXT});
    return false;
  }
  if (entry.kind == EntryKind::other) {
    if (entry.error)
      node.findings.push_back({path, !leads_nowhere(entry.error), failure_text(entry.error)});
    return false;
  }
  const bool outside = (entry.type == DT_LNK || entry.type == DT_UNKNOWN || node.outside) &&
                       leads_outside(scanner, node, path);
  if (recorded && faccessat(dirfd(open.dir), open.names.c_name(entry), R_OK, AT_EACCESS) != 0)
    node.findings.push_back({path, false, failure_text(errno)});
  return outside;
}

// Turns the classified names of a directory into its subdirectories, which
// are read next, its entries and its record files.
void finish_directory(Scanner& scanner, OpenDirectory& open) {
  DirectoryNode& node = open.node;
  const bool is_root = node.parent == nullptr;
  std::string path = join_prefix(node.path);
  std::vector<std::string_view> base_names;
  std::vector<uint32_t> open_entries;
  std::vector<bool> has_image;
  for (const DirectoryName& entry : open.names.names) {
    std::string_view name = open.names.name(entry);
    const bool is_file = entry.kind == EntryKind::regular_file;
    const uint32_t flag = is_file && !is_root ? suffix_flag(name) : 0;
    const bool wanted = entry.kind == EntryKind::directory || flag;
    const bool told = entry.kind == EntryKind::untrusted_link ||
                      (entry.kind == EntryKind::other && entry.error);
    if (!wanted && !told) {
      if (scanner.options.check && is_file && !is_root)
        if (std::optional<std::string> text = suffix_case_text(name))
          node.findings.push_back({join_path(node.path, name), false, std::move(*text)});
      continue;
    }
    path.resize(open.prefix_length);
    path.append(name);
    if (entry.kind == EntryKind::other && entry.error && !leads_nowhere(entry.error))
      tell_unreadable(scanner, path, entry.error);
    const bool outside =
        scanner.options.check && check_entry(scanner, open, entry, path, flag != 0);
    if (!wanted) continue;
    if (entry.kind == EntryKind::directory) {
      add_child(node, path, name).outside = outside;
      continue;
    }
    uint32_t entry_index =
        dir_entry(scanner, node, base_names, open_entries, name, name.substr(0, name.rfind('.')));
    has_image.resize(node.entries.size());
    record_file(scanner, node, entry, name, path, flag, entry_index, has_image);
  }
  for (auto& child : node.children) {
    DirectoryNode* next = child.get();
    scanner.pool.submit([&scanner, next] { list_directory(scanner, *next); });
  }
}

// Opens the directory of node: below one out of the theme, from where that
// one is, since resolving its path from the theme again costs status reads
// for every step of it; else, or when something on that way has become a
// link, from the theme.
OpenedEntry open_node_directory(const Scanner& scanner, DirectoryNode& node) {
  const std::string& parent_location = node.parent ? node.parent->location : "";
  OpenedEntry opened;
  if (!parent_location.empty())
    opened = open_outside(scanner.theme, parent_location,
                          node.relative_path.substr(node.relative_path.rfind('/') + 1),
                          EntryType::directory);
  if (!opened.fd && !opened.untrusted_link)
    opened = open_in_theme(scanner.theme, node.relative_path, EntryType::directory);
  if (opened.left_theme) node.location = location_of(opened.fd.get());
  return opened;
}

// The directory of node, open for reading its names; null when it could not
// be opened, which is told unless nothing is there.
DIR* open_directory(Scanner& scanner, DirectoryNode& node) {
  OpenedEntry opened = open_node_directory(scanner, node);
  DIR* dir = opened.fd ? fdopendir(opened.fd.get()) : nullptr;
  if (dir) {
    opened.fd.release();
    return dir;
  }
  const int error = opened.fd ? errno : opened.error;
  const bool check = scanner.options.check;
  if (opened.untrusted_link) {
    if (check) node.findings.push_back({node.path, false, UNTRUSTED_LINK_TEXT});
  } else if (!leads_nowhere(error)) {
    tell_unreadable_directory(scanner, node, error);
  } else if (check) {
    node.findings.push_back({node.path, false, failure_text(error)});
  }
  return nullptr;
}

void list_directory(Scanner& scanner, DirectoryNode& node) {
  if (scanner.directories_entered++ >= MAX_DIRECTORY_PATHS) return;
  const bool check = scanner.options.check;
  DIR* dir = open_directory(scanner, node);
  if (!dir) return;
  struct stat status;
  if (fstat(dirfd(dir), &status) != 0) {
    tell_unreadable_directory(scanner, node, errno);
    closedir(dir);
    return;
  }
  node.id = {status.st_dev, status.st_ino};
  for (const DirectoryNode* up = node.parent; up; up = up->parent) {
    if (up->id == node.id) {
      if (check)
        node.findings.push_back({node.path, false,
                                 "leads back to a directory on its own path, which is not read "
                                 "again"});
      closedir(dir);
      return;
    }
  }
  node.entered = true;
  auto open =
      std::make_shared<OpenDirectory>(node, dir, vouches_for_links(scanner.theme, status));
  if (open->read_error) tell_unreadable_directory(scanner, node, open->read_error);
  const size_t count = open->names.names.size();
  if (count <= STATUS_READS_PER_TASK) {
    classify(scanner, *open, 0, count);
    finish_directory(scanner, *open);
    return;
  }
  // A large directory's status reads are spread over the threads; the task
  // that ends last finishes the directory.
  const size_t tasks = (count + STATUS_READS_PER_TASK - 1) / STATUS_READS_PER_TASK;
  open->tasks_left = tasks;
  for (size_t task = 0; task < tasks; task++) {
    scanner.pool.submit([&scanner, open, task, count] {
      const size_t begin = task * STATUS_READS_PER_TASK;
      classify(scanner, *open, begin, std::min(count, begin + STATUS_READS_PER_TASK));
      if (--open->tasks_left == 0) finish_directory(scanner, *open);
    });
  }
}

// Puts the directories together in the order of the walk.
struct Assembly {
  ThemeScan& scan;
  bool check;
  RecordsByPath<PixelRecord> pixel_records_by_path;
  RecordsByPath<IconMetadata> icon_metadata_by_path;
  std::vector<DirectoryNode*> merge_order;  // each directory after its subdirectories
  std::vector<EntryRecords> records;
  // Every image path that a record is loaded from, should the paths before
  // it fail, in the order of the walk.
  std::vector<std::pair<PixelRecord*, const std::string*>> loads;
};

EntryRecords& entry_records(Assembly& assembly, DirectoryNode& node, uint32_t entry) {
  node.records.resize(node.entries.size());
  if (!node.records[entry]) {
    assembly.records.emplace_back();
    node.records[entry] = static_cast<uint32_t>(assembly.records.size());
  }
  return assembly.records[node.records[entry] - 1];
}

// Whether the walk goes on after a conflict: a check tells it and goes on;
// a build stops there.
bool go_on_after_conflict(Assembly& assembly, const RecordFile& file) {
  ThemeScan& scan = assembly.scan;
  if (!scan.conflict || !assembly.check) return !scan.conflict;
  const std::string text = "leads through its links to " + scan.conflict->target +
                           ", which another path shares other data with";
  scan.findings.push_back(
      file.is_icon_file
          ? Finding{file.path, true, text + ": a build stops here"}
          : Finding{file.path, false, text + ": a build with --include-image-data stops here"});
  scan.conflict.reset();
  return true;
}

// The records of one record file, shared with the paths linked to the same
// file. False at a conflict, which ends the walk of a build.
bool share_records(Assembly& assembly, DirectoryNode& node, RecordFile& file) {
  ThemeScan& scan = assembly.scan;
  // The code lines and functions are those the conflict log has always named.
  if (file.is_icon_file) {
    IconMetadata* metadata = share_record(
        assembly.icon_metadata_by_path, file.path, file.target,
        [&]() -> IconMetadata* {
          return file.read ? &scan.icon_metadata.emplace_back(std::move(*file.read)) : nullptr;
        },
        "545", "maybe_cache_icon_data", scan.conflict);
    if (scan.conflict) return go_on_after_conflict(assembly, file);
    entry_records(assembly, node, file.entry).icon_metadata = metadata;
    return true;
  }
  PixelRecord* pixels = share_record(
      assembly.pixel_records_by_path, file.path, file.target,
      [&] { return &scan.pixel_records.emplace_back(); }, "483", "maybe_cache_image_data",
      scan.conflict);
  if (scan.conflict) return go_on_after_conflict(assembly, file);
  if (assembly.check) return true;  // no pixel data: the entry stays as index-only
  entry_records(assembly, node, file.entry).pixel_record = pixels;
  assembly.loads.emplace_back(pixels, &file.path);
  return true;
}

// Walks one directory: it takes its index at its first file, and its
// subdirectories and record files come in name order. False at a conflict.
bool assemble(Assembly& assembly, DirectoryNode& node) {
  for (Finding& finding : node.findings) assembly.scan.findings.push_back(std::move(finding));
  if (!node.entered) return true;
  std::vector<std::string>& directory_list = assembly.scan.directory_list;
  size_t file = 0;
  for (uint32_t position = 0; position <= node.children.size(); position++) {
    if (position == node.first_file) {
      node.index = static_cast<uint32_t>(directory_list.size());
      directory_list.push_back(node.relative_path);
    }
    for (; file < node.record_files.size() && node.record_files[file].position == position; file++)
      if (!share_records(assembly, node, node.record_files[file])) return false;
    if (position < node.children.size() && !assemble(assembly, *node.children[position]))
      return false;
  }
  assembly.merge_order.push_back(&node);
  return true;
}

// Loads every pixel record, each on a thread of its own, from the paths
// that lead to its file, in the walk's order, until the data loaded
// reaches limit bytes, or an image's header says it would. Whether it did.
bool load_images(const ThemeDir& theme, WorkPool& pool, Assembly& assembly, int64_t limit) {
  std::unordered_map<PixelRecord*, std::vector<const std::string*>> paths;
  std::vector<PixelRecord*> records;
  for (const auto& [record, path] : assembly.loads) {
    auto [found, is_new] = paths.try_emplace(record);
    if (is_new) records.push_back(record);
    found->second.push_back(path);
  }
  std::atomic<int64_t> loaded{0};
  for (PixelRecord* record : records) {
    const std::vector<const std::string*>* record_paths = &paths[record];
    pool.submit([&theme, record, record_paths, &loaded, limit] {
      const int64_t room = limit - loaded;
      if (room <= 0) return;
      if (load_pixel_record(theme, *record, *record_paths, room) == ImageLoad::too_large)
        loaded = limit;
      else if (record->has_pixdata)
        loaded += record->pixdata.length;
    });
  }
  pool.wait();
  return loaded >= limit;
}

// The icon table from the directories' entries: a directory's entry goes at
// the head of its name's list, in the order the directories' walks end. A
// name that is only a .icon file in a directory gives no entry there. Each
// directory's entries are dropped once they are in the table.
void build_icon_table(Assembly& assembly, NameInterner& names) {
  IconTable& table = assembly.scan.icon_table;
  IconTable all;
  names.move_into(all);
  // The memory the lookup of names held goes back to the system before the
  // table takes as much again; so does each directory's share once placed.
  malloc_trim(0);
  std::vector<uint32_t> counts(all.names.size());
  for (const DirectoryNode* node : assembly.merge_order)
    for (LocalEntry entry : node->entries)
      if (entry_flags(entry) != SUFFIX_ICON) counts[entry_name(entry)]++;
  // Only names with entries stay; counts become where each name's entries go.
  const size_t kept = all.names.size() - std::count(counts.begin(), counts.end(), 0u);
  table.names.reserve(kept);
  table.first_entry.reserve(kept + 1);
  table.first_entry.push_back(0);
  for (uint32_t name = 0; name < all.names.size(); name++) {
    if (counts[name] == 0) continue;
    table.names.push_back(all.names[name]);
    const uint32_t count = counts[name];
    counts[name] = table.first_entry.back();
    table.first_entry.push_back(counts[name] + count);
  }
  table.arenas = std::move(all.arenas);
  decltype(all.names)().swap(all.names);
  table.entries.resize(table.first_entry.back());
  std::vector<std::pair<uint32_t, EntryRecords>> records;
  for (auto node = assembly.merge_order.rbegin(); node != assembly.merge_order.rend(); ++node) {
    DirectoryNode& directory = **node;
    for (size_t i = 0; i < directory.entries.size(); i++) {
      const LocalEntry entry = directory.entries[i];
      if (entry_flags(entry) == SUFFIX_ICON) continue;
      const uint32_t position = counts[entry_name(entry)]++;
      ImageEntry& placed = table.entries[position];
      placed.directory_index = directory.index;
      placed.suffix_flags = entry_flags(entry);
      const EntryRecords found = i < directory.records.size() && directory.records[i]
                                     ? assembly.records[directory.records[i] - 1]
                                     : EntryRecords{};
      placed.has_records = found.pixel_record || found.icon_metadata;
      if (placed.has_records) records.emplace_back(position, found);
    }
    std::vector<LocalEntry>().swap(directory.entries);
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [position, found] : records) {
    table.record_positions.push_back(position);
    table.records.push_back(found);
  }
  malloc_trim(0);
}

}  // namespace

uint32_t suffix_flag(std::string_view name) {
  if (has_suffix(name, ".png")) return SUFFIX_PNG;
  if (has_suffix(name, ".svg")) return SUFFIX_SVG;
  if (has_suffix(name, ".xpm")) return SUFFIX_XPM;
  if (has_suffix(name, ".icon")) return SUFFIX_ICON;
  return 0;
}

ThemeScan walk_theme_dir(const ThemeDir& theme, const ScanOptions& options, WorkPool& pool) {
  ThemeScan scan;
  NameInterner names;
  const std::string& theme_path = theme.path();
  Scanner scanner{theme, pool, names, options, {}, join_prefix(theme_path).size(), {}, {}, {0}};
  if (options.check) {
    // Where the directory that was opened is now.
    char* real = realpath(descriptor_path(theme.fd()).c_str(), nullptr);
    scanner.real_theme_path = real ? join_prefix(real) : theme_path;
    free(real);
  }
  DirectoryNode root;
  root.path = theme_path;
  pool.submit([&] { list_directory(scanner, root); });
  pool.wait();
  scan.unreadable = std::move(scanner.unreadable);
  scan.too_many_directory_paths = scanner.directories_entered > MAX_DIRECTORY_PATHS;
  Assembly assembly{scan, options.check, {}, {}, {}, {}, {}};
  if (!assemble(assembly, root)) return scan;
  if (load_images(theme, pool, assembly, options.pixel_data_limit)) {
    scan.pixel_data_too_large = true;
    return scan;
  }
  build_icon_table(assembly, names);
  return scan;
}
