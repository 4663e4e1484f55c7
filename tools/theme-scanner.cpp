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
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "cache-format.h"
#include "examined-file.h"
#include "file-content.h"
#include "findings.h"
#include "icon-metadata.h"
#include "image-data.h"
#include "image-libraries.h"
#include "link-target.h"
#include "name-interner.h"
#include "paths.h"
#include "shared-record.h"

// The scan runs in two steps. First the threads of a pool read the
// directories, each on its own: its sorted names, what each name is, the
// icon base names it holds, and the files whose records linked files share,
// with their link targets and .icon contents read ahead. A directory that
// several paths reach (a linked size directory, a link to a parent) is
// listed, and its names examined, once: every path takes its entries from
// that one listing, and a .icon file is parsed once however many paths
// lead to it, so that the work follows what the theme holds, not the paths
// to it. Then one thread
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
  untrusted_link,  // run as root, a path others may have made that leads out of the theme
  // Where the theme resolves links itself: a link whose end may depend on
  // the path the directory is reached by, which then decides for each.
  path_link,
};

// The names of one directory, read once: each NUL-terminated in one buffer.
struct DirectoryName {
  uint32_t offset;  // of the name in the directory's name buffer
  uint16_t length;
  unsigned char type;  // d_type as the directory read gave it
  EntryKind kind;
  int error;  // errno of a status read that failed, for a check
  int access_error;  // for a check: why an icon file cannot be read, 0 if it can
};

struct DirectoryNames {
  std::string buffer;
  std::vector<DirectoryName> names;  // in ascending byte order
  std::string_view name(const DirectoryName& entry) const {
    return std::string_view(buffer).substr(entry.offset, entry.length);
  }
  const char* c_name(const DirectoryName& entry) const { return buffer.c_str() + entry.offset; }
};

// Identity of a directory or file: what is read once per run. A link back
// to a directory on its own path would make the walk endless.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator<(const FileId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

struct DirectoryNode;

// For a check: whether a link leads out of the theme.
enum class LinkEnd : unsigned char { unknown, inside, outside };

// A directory's names and what each is, read once for every path that
// reaches the directory. Until they are, the paths that reach it wait.
struct Listing {
  DirectoryNames names;
  // By name: the number of its base name, for a name with an icon file's
  // suffix, numbered once for every path.
  std::vector<uint32_t> base_names;
  int read_error = 0;  // of reading the names, 0 when every name was read
  // For a check, by name: the file a name with an image's suffix leads to
  // (see EntryImageFiles).
  std::vector<uint32_t> images;
  // For a check of a directory that its paths reach inside the theme, by
  // name: where a link leads, the same whatever the path, since the system
  // resolves it from the directory; and the targets of those that leave.
  std::vector<LinkEnd> link_ends;
  std::mutex outside_mutex;
  std::map<uint32_t, std::string> outside_targets;
  bool ready = false;
  bool again = false;  // made anew for a directory whose listing was not kept
  std::vector<DirectoryNode*> waiting;
  size_t bytes() const {
    return names.buffer.capacity() + names.names.capacity() * sizeof(DirectoryName) +
           base_names.capacity() * sizeof(uint32_t) + images.capacity() * sizeof(uint32_t) +
           link_ends.capacity();
  }
};

// A .icon file's contents, parsed once for every path that leads to it.
struct IconFileRead {
  std::once_flag once;
  std::shared_ptr<const IconMetadata> metadata;  // null when it gives none
  Findings notes;  // for a check: what parsing told, each at its line
  int error = 0;                                 // why it could not be read
};

// A file whose records linked files share: every .icon file and, with
// image data, the first image of each base name in a directory.
struct RecordFile {
  uint32_t position;  // subdirectories of its directory whose names come before it
  uint32_t entry;     // its base name's entry in the directory
  bool is_icon_file;  // a .icon file; otherwise an image
  std::string path;
  std::optional<std::string> target;          // the cleaned end of its link chain
  std::shared_ptr<const IconMetadata> read;  // a .icon file's contents, read ahead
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
  FileId id;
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
  // Of a check, by entry: where its images lead.
  std::vector<EntryImageFiles> image_files;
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
  // The names of every directory reached again, for each further path.
  std::atomic<size_t> entries_visited_again{0};
  std::mutex listings_mutex;
  // Of every directory listed, apart for paths inside the theme and paths
  // out of it, whose links resolve by other rules; null for one whose
  // listing was not kept.
  std::map<std::pair<FileId, bool>, std::shared_ptr<Listing>> listings;
  size_t listings_kept_bytes = 0;
  std::mutex icon_files_mutex;
  std::map<FileId, std::shared_ptr<IconFileRead>> icon_files;
  ExaminedFiles* examined_files = nullptr;  // of a check
};

// Tells that what is at path could not be read.
void tell_unreadable(Scanner& scanner, const std::string& path, int error) {
  std::lock_guard<std::mutex> lock(scanner.unreadable_mutex);
  if (!scanner.unreadable || path < scanner.unreadable->path)
    scanner.unreadable = UnreadablePath{path, error};
}

constexpr const char* UNTRUSTED_LINK_TEXT =
    "leads out of the theme after a link of another user than root or a directory that others "
    "may write, which a run as root does not follow";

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

// For a check: where the link at path leads, resolved in full, when that is
// out of the theme; nothing when it stays inside. Most links stay inside,
// which one call shows; the others are resolved component by component.
std::optional<std::string> outside_target(const Scanner& scanner, const std::string& path) {
  if (resolves_beneath(scanner.theme, path.substr(scanner.root_prefix_length))) return std::nullopt;
  std::string target = real_path(scanner.theme, path);
  if (target.empty()) return std::nullopt;
  // The theme's root itself is inside it.
  if (join_prefix(target).compare(0, scanner.real_theme_path.size(), scanner.real_theme_path) == 0)
    return std::nullopt;
  return target;
}

// For a check: notes in the listing where the link at i, at path on the
// path that lists its directory, leads.
void note_link_end(const Scanner& scanner, Listing& listing, size_t i, const std::string& path) {
  std::optional<std::string> target = outside_target(scanner, path);
  listing.link_ends[i] = target ? LinkEnd::outside : LinkEnd::inside;
  if (!target) return;
  std::lock_guard<std::mutex> lock(listing.outside_mutex);
  listing.outside_targets.emplace(uint32_t(i), std::move(*target));
}

// For a check: whether the link at i of the listing, at path, leads out of
// the theme, which is told. What lies below a directory out of the theme is
// out of it too, and not told again.
bool leads_outside(const Scanner& scanner, DirectoryNode& node, const Listing& listing, size_t i,
                   const std::string& path) {
  if (node.outside) return true;
  std::optional<std::string> target;
  if (i >= listing.link_ends.size() || listing.link_ends[i] == LinkEnd::unknown)
    target = outside_target(scanner, path);
  else if (listing.link_ends[i] == LinkEnd::outside)
    target = listing.outside_targets.at(uint32_t(i));
  if (!target) return false;
  node.findings.push_back({path, false, "leads to " + *target + ", outside the theme"});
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
                          0, 0});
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

// What the link name leads to for the path of node, followed as the theme
// trusts that path: only directories reached inside the theme hold such
// links.
EntryKind path_link_kind(const ThemeDir& theme, const DirectoryNode& node, std::string_view name,
                         int& error) {
  const EntryStatus entry =
      status_in_theme(theme, -1, node.relative_path, std::string(name).c_str(), true, false);
  if (entry.untrusted_link) return EntryKind::untrusted_link;
  error = entry.error;
  return entry.error ? EntryKind::other : kind_of(entry.status);
}

// The type the directory read gave the entry name of names; DT_UNKNOWN
// when there is none.
unsigned char listed_type(const DirectoryNames& names, std::string_view name) {
  const auto found = std::lower_bound(
      names.names.begin(), names.names.end(), name,
      [&](const DirectoryName& entry, std::string_view wanted) { return names.name(entry) < wanted; });
  return found != names.names.end() && names.name(*found) == name
             ? found->type
             : static_cast<unsigned char>(DT_UNKNOWN);
}

// What a link in a directory out of the theme, whose status is given,
// leads to where one status read and the directory read tell: a link that
// may not lead on, or one the theme trusts to another entry of a directory
// where only those it trusts put entries. Unknown where only the walk of
// the rules of outside can tell.
EntryKind outside_link_kind(const ThemeDir& theme, int dir_fd, const struct stat& directory,
                            const DirectoryNames& names, const char* name) {
  struct stat status;
  std::string sibling;
  switch (step_outside(theme, dir_fd, directory, name, status, sibling)) {
    case OutsideLink::untrusted:
      return EntryKind::untrusted_link;
    case OutsideLink::not_link:
      return kind_of(status);
    case OutsideLink::sibling:
      switch (listed_type(names, sibling)) {
        case DT_DIR:
          return EntryKind::directory;
        case DT_REG:
          return EntryKind::regular_file;
        default:
          return fstatat(dir_fd, sibling.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         !S_ISLNK(status.st_mode)
                     ? kind_of(status)
                     : EntryKind::unknown;
      }
    case OutsideLink::walk:
      break;
  }
  return EntryKind::unknown;
}

// What the entry name of the directory open at dir_fd, whose status is
// given, is once symbolic links are followed as the theme trusts them,
// whatever path reached the directory; path_link where that path decides.
// The directory read already tells for everything but links. Where the
// system resolves links, one status read tells; where the theme resolves
// them itself, a link to another entry of the directory, the most common
// link of themes, is what the read tells of that entry, as long as the
// directory is reached inside the theme (outside it, links are resolved by
// the rules of outside, the same for every path there, which a link to
// another entry mostly passes at once).
EntryKind entry_kind(const ThemeDir& theme, int dir_fd, const struct stat& directory,
                     const DirectoryNames& names, bool outside, const char* name,
                     unsigned char type, int& error) {
  if (type == DT_DIR) return EntryKind::directory;
  if (type == DT_REG) return EntryKind::regular_file;
  if (type != DT_LNK && type != DT_UNKNOWN) return EntryKind::other;
  if (outside && type == DT_LNK && theme.resolves_links_itself()) {
    const EntryKind kind = outside_link_kind(theme, dir_fd, directory, names, name);
    if (kind != EntryKind::unknown) return kind;
  }
  if (!theme.resolves_links_itself() || outside) {
    const EntryStatus entry = status_in_theme(theme, dir_fd, "", name, type == DT_LNK, outside);
    if (entry.untrusted_link) return EntryKind::untrusted_link;
    error = entry.error;
    return entry.error ? EntryKind::other : kind_of(entry.status);
  }
  struct stat status;
  if (type == DT_UNKNOWN) {
    if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      return EntryKind::other;
    }
    if (!S_ISLNK(status.st_mode)) return kind_of(status);
  }
  const std::optional<std::string> sibling = sibling_named(dir_fd, name);
  const unsigned char sibling_type =
      sibling ? listed_type(names, *sibling) : static_cast<unsigned char>(DT_UNKNOWN);
  if (sibling_type == DT_DIR) return EntryKind::directory;
  if (sibling_type == DT_REG) return EntryKind::regular_file;
  return EntryKind::path_link;
}

// One directory being listed: it stays open until every status read is done.
struct OpenDirectory {
  OpenDirectory(DirectoryNode& read_node, std::shared_ptr<Listing> made, DIR* read_dir,
                const struct stat& read_status)
      : node(read_node), kept(std::move(made)), listing(*kept), dir(read_dir),
        status(read_status) {
    listing.names = read_sorted_names(read_dir, listing.read_error);
  }
  ~OpenDirectory() { closedir(dir); }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;

  DirectoryNode& node;  // the path that lists it
  std::shared_ptr<Listing> kept;
  Listing& listing;
  DIR* dir;
  struct stat status;  // of the directory
  // Others than those the theme trusts may add or rename its entries.
  bool others_may_write = false;
  std::atomic<size_t> tasks_left{0};
};

// For a check: why what the entry name of the directory of open, of the
// type the directory read gave, leads to cannot be read (0 when it can),
// and its status (mode 0 when there is none), links followed from the
// directory. With a root to resolve in, a link is followed as the theme
// follows it, inside that root: the system would take an absolute link, or
// one that climbs above the root, out of it.
int end_of_entry(const Scanner& scanner, const OpenDirectory& open, const char* name,
                 unsigned char type, struct stat& target) {
  target.st_mode = 0;
  if (scanner.theme.root_fd() < 0 || type == DT_REG) {
    const int error = faccessat(dirfd(open.dir), name, R_OK, AT_EACCESS) != 0 ? errno : 0;
    if (fstatat(dirfd(open.dir), name, &target, 0) != 0) target.st_mode = 0;
    return error;
  }
  const OpenedEntry opened =
      open_in_theme(scanner.theme, join_path(open.node.relative_path, name), EntryType::any);
  if (!opened.fd) return opened.error;
  const int error = fstat(opened.fd.get(), &target) != 0 ? errno : 0;
  if (error) target.st_mode = 0;
  if (error || !S_ISREG(target.st_mode)) return error;
  int reopen_error = 0;
  reopen_regular_file(opened.fd.get(), reopen_error);
  return reopen_error;
}

// For a check: where the entry of an image file in a directory below the
// root leads, as every path to the directory sees it. A file that is no
// link is opened from the directory and examined, unless a path examined
// it before; a link is numbered by the regular file the system finds at
// its end, which is examined where a path meets it as no link (and else,
// below the theme, by the check). Each tells why it cannot be read, as the
// scan tells it of every file.
void find_image_file(const Scanner& scanner, OpenDirectory& open, size_t i) {
  DirectoryName& entry = open.listing.names.names[i];
  uint32_t& file = open.listing.images[i];
  const int dir_fd = dirfd(open.dir);
  const char* name = open.listing.names.c_name(entry);
  if (entry.type != DT_LNK && entry.kind == EntryKind::regular_file) {
    struct stat status;
    int error = 0;
    const UniqueFd fd = open_regular_entry(dir_fd, name, open.others_may_write, status, error);
    if (fd) {
      file = scanner.examined_files->examine(fd.get(), status, suffix_flag(name));
      return;
    }
    // Something that is no regular file now is told as nothing.
    if (error != ELOOP) {
      if (error != EINVAL) entry.access_error = error;
      return;
    }
  }
  struct stat target;
  entry.access_error = end_of_entry(scanner, open, name, entry.type, target);
  if (S_ISREG(target.st_mode)) file = scanner.examined_files->number_of(target, suffix_flag(name));
}

void classify(const Scanner& scanner, OpenDirectory& open, size_t begin, size_t end) {
  DirectoryNames& names = open.listing.names;
  for (size_t i = begin; i < end; i++) {
    DirectoryName& entry = names.names[i];
    const char* name = names.c_name(entry);
    entry.kind = entry_kind(scanner.theme, dirfd(open.dir), open.status, names,
                            !open.node.location.empty(), name, entry.type, entry.error);
    const bool may_be_file =
        entry.kind == EntryKind::regular_file || entry.kind == EntryKind::path_link;
    const uint32_t flag = suffix_flag(names.name(entry));
    if (!scanner.options.check) continue;
    // What a path may take as a directory or an image, of which it asks
    // where it leads.
    const bool wanted = entry.kind == EntryKind::directory || entry.kind == EntryKind::path_link ||
                        (entry.kind == EntryKind::regular_file && flag && open.node.parent);
    if (wanted && !open.listing.link_ends.empty() &&
        (entry.type == DT_LNK || entry.type == DT_UNKNOWN))
      note_link_end(scanner, open.listing, i, join_path(open.node.path, names.name(entry)));
    if (!may_be_file || !flag) continue;
    struct stat target;
    if (flag != SUFFIX_ICON && open.node.parent)
      find_image_file(scanner, open, i);
    else
      entry.access_error = end_of_entry(scanner, open, name, entry.type, target);
  }
}

// The entry as the path whose directory's "/" ends at prefix_length sees
// it: a path the system would refuse by name is not looked at through the
// directory descriptor either, and another user's link is followed as the
// path allows.
DirectoryName entry_on_path(const Scanner& scanner, const DirectoryNode& node,
                            const DirectoryNames& names, DirectoryName entry,
                            size_t prefix_length) {
  if (prefix_length + entry.length >= PATH_MAX) {
    entry.kind = EntryKind::other;
    entry.error = ENAMETOOLONG;
  } else if (entry.kind == EntryKind::path_link) {
    entry.kind = path_link_kind(scanner.theme, node, names.name(entry), entry.error);
  }
  return entry;
}

// The entry of the base name of file name in the directory; created when
// it is the first. Names are sorted, so the files of one base name, which
// all begin with it and a ".", come in one run that holds only names of the
// same beginning: open holds the entries whose runs go on, longest last.
uint32_t dir_entry(DirectoryNode& node, std::vector<std::string_view>& base_names,
                   std::vector<uint32_t>& open, std::string_view name, std::string_view base_name,
                   uint32_t base_name_number) {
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
  node.entries.push_back(local_entry(base_name_number, 0));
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

// The .icon file at relative in the theme, read and parsed the first time
// a path leads to it; every other path to the same file shares that.
std::shared_ptr<const IconFileRead> read_icon_file(Scanner& scanner, const std::string& relative) {
  OpenedEntry opened = open_in_theme(scanner.theme, relative, EntryType::regular_file);
  struct stat status;
  if (!opened.fd || fstat(opened.fd.get(), &status) != 0) {
    auto failed = std::make_shared<IconFileRead>();
    failed->error = opened.fd ? errno : opened.error;
    return failed;
  }
  std::shared_ptr<IconFileRead> read;
  {
    std::lock_guard<std::mutex> lock(scanner.icon_files_mutex);
    std::shared_ptr<IconFileRead>& slot = scanner.icon_files[{status.st_dev, status.st_ino}];
    if (!slot) slot = std::make_shared<IconFileRead>();
    read = slot;
  }
  std::call_once(read->once, [&] {
    const std::optional<std::string> contents =
        read_open_file(opened.fd.get(), MAX_ICON_FILE_SIZE);
    if (!contents) {
      read->error = errno;
      return;
    }
    std::optional<IconMetadata> parsed =
        parse_icon_metadata(*contents, scanner.options.check ? &read->notes : nullptr);
    if (parsed) read->metadata = std::make_shared<const IconMetadata>(std::move(*parsed));
  });
  return read;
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
                  nullptr};
  // A file the directory read calls regular is no link.
  if (entry.type != DT_REG) {
    file.target = resolve_link_target(scanner.theme, path);
    if (file.target) clean_path(*file.target);
  }
  if (is_icon_file) {
    // One that cannot be read gives no metadata; a check tells why of the
    // entry itself, or that it is too large.
    const std::shared_ptr<const IconFileRead> read =
        read_icon_file(scanner, join_path(node.relative_path, name));
    if (read->error == EFBIG && scanner.options.check)
      node.findings.push_back({path, false,
                               "is larger than 1 MiB, more than any .icon file needs, so none of "
                               "it is used"});
    file.read = read->metadata;
    for (Finding note : read->notes) {
      note.path = path;
      node.findings.push_back(std::move(note));
    }
  }
  node.record_files.push_back(std::move(file));
}

// For a check: what is wrong with one entry that the scan skips or reads;
// whether it leads out of the theme.
bool check_entry(const Scanner& scanner, DirectoryNode& node, const Listing& listing, size_t i,
                 const DirectoryName& entry, const std::string& path, bool recorded) {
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
                       leads_outside(scanner, node, listing, i, path);
  if (recorded && entry.access_error)
    node.findings.push_back({path, false, failure_text(entry.access_error)});
  return outside;
}

// Turns the classified names of a directory into the subdirectories of the
// path node, which are read next, its entries and its record files. For a
// listing that another path made, stops at the limit of names visited
// again.
void finish_directory(Scanner& scanner, DirectoryNode& node, const Listing& listing,
                      bool listed_here) {
  if (listing.read_error) tell_unreadable_directory(scanner, node, listing.read_error);
  const DirectoryNames& names = listing.names;
  if (!listed_here &&
      (scanner.entries_visited_again += names.names.size()) > MAX_ENTRIES_VISITED_AGAIN)
    return;
  const bool is_root = node.parent == nullptr;
  std::string path = join_prefix(node.path);
  const size_t prefix_length = path.size();
  std::vector<std::string_view> base_names;
  std::vector<uint32_t> open_entries;
  std::vector<bool> has_image;
  for (size_t i = 0; i < names.names.size(); i++) {
    const DirectoryName entry = entry_on_path(scanner, node, names, names.names[i], prefix_length);
    std::string_view name = names.name(entry);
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
    path.resize(prefix_length);
    path.append(name);
    if (entry.kind == EntryKind::other && entry.error && !leads_nowhere(entry.error))
      tell_unreadable(scanner, path, entry.error);
    const bool outside =
        scanner.options.check && check_entry(scanner, node, listing, i, entry, path, flag != 0);
    if (!wanted) continue;
    if (entry.kind == EntryKind::directory) {
      add_child(node, path, name).outside = outside;
      continue;
    }
    uint32_t entry_index =
        dir_entry(node, base_names, open_entries, name, name.substr(0, name.rfind('.')),
                  listing.base_names[i]);
    has_image.resize(node.entries.size());
    record_file(scanner, node, entry, name, path, flag, entry_index, has_image);
    if (scanner.options.check && flag != SUFFIX_ICON) {
      node.image_files.resize(node.entries.size());
      node.image_files[entry_index].of(flag) = listing.images[i];
    }
  }
  for (auto& child : node.children) {
    DirectoryNode* next = child.get();
    scanner.pool.submit([&scanner, next] { list_directory(scanner, *next); });
  }
}

// Once its names are classified: the listing is ready for every path that
// reaches the directory, and each that waited for it, and the one that
// listed it, goes on. Then it is kept for paths still to come, while the
// listings kept stay within their bytes.
void publish_listing(Scanner& scanner, OpenDirectory& open) {
  Listing& listing = open.listing;
  listing.base_names.resize(listing.names.names.size());
  for (size_t i = 0; i < listing.names.names.size(); i++) {
    std::string_view name = listing.names.name(listing.names.names[i]);
    if (suffix_flag(name)) listing.base_names[i] = scanner.names.intern(name.substr(0, name.rfind('.')));
  }
  std::vector<DirectoryNode*> waiting;
  {
    std::lock_guard<std::mutex> lock(scanner.listings_mutex);
    open.listing.ready = true;
    waiting.swap(open.listing.waiting);
  }
  finish_directory(scanner, open.node, open.listing, !open.listing.again);
  for (DirectoryNode* node : waiting) finish_directory(scanner, *node, open.listing, false);
  std::lock_guard<std::mutex> lock(scanner.listings_mutex);
  if (scanner.listings_kept_bytes + listing.bytes() <= scanner.options.listing_bytes_kept)
    scanner.listings_kept_bytes += listing.bytes();
  else
    scanner.listings[{open.node.id, !open.node.location.empty()}].reset();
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

// Who lists a directory that a path reaches: the first path to reach it;
// every other takes the listing, or waits for it.
enum class ListingTurn { make, take, wait };

// The listing of node's directory, by its identity; a node that waits is
// finished once the listing is ready.
std::shared_ptr<Listing> listing_for(Scanner& scanner, DirectoryNode& node, ListingTurn& turn) {
  std::lock_guard<std::mutex> lock(scanner.listings_mutex);
  auto [found, is_new] = scanner.listings.try_emplace({node.id, !node.location.empty()});
  if (!found->second) {
    found->second = std::make_shared<Listing>();
    found->second->again = !is_new;
    turn = ListingTurn::make;
    return found->second;
  }
  turn = found->second->ready ? ListingTurn::take : ListingTurn::wait;
  if (turn == ListingTurn::wait) found->second->waiting.push_back(&node);
  return found->second;
}

void list_directory(Scanner& scanner, DirectoryNode& node) {
  if (scanner.directories_entered++ >= MAX_DIRECTORY_PATHS ||
      scanner.entries_visited_again > MAX_ENTRIES_VISITED_AGAIN)
    return;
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
  ListingTurn turn;
  std::shared_ptr<Listing> listing = listing_for(scanner, node, turn);
  if (turn != ListingTurn::make) {
    closedir(dir);
    if (turn == ListingTurn::take) finish_directory(scanner, node, *listing, false);
    return;
  }
  auto open = std::make_shared<OpenDirectory>(node, std::move(listing), dir, status);
  const size_t count = open->listing.names.names.size();
  if (check) {
    open->listing.images.resize(count);
    if (node.location.empty()) open->listing.link_ends.resize(count);
    open->others_may_write = others_may_write(scanner.theme, status);
  }
  if (count <= STATUS_READS_PER_TASK) {
    classify(scanner, *open, 0, count);
    publish_listing(scanner, *open);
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
      if (--open->tasks_left == 0) publish_listing(scanner, *open);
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

// The findings of every directory, of a walk that stopped at a limit: what
// it met is told, and nothing more is made of it.
void gather_findings(ThemeScan& scan, DirectoryNode& node) {
  for (Finding& finding : node.findings) scan.findings.push_back(std::move(finding));
  for (auto& child : node.children) gather_findings(scan, *child);
}

// Loads every pixel record, each on a thread of its own, from the paths
// that lead to its file, in the walk's order, each file decoded once, until the data loaded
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
  DecodedImages decoded;
  for (PixelRecord* record : records) {
    const std::vector<const std::string*>* record_paths = &paths[record];
    pool.submit([&theme, record, record_paths, &loaded, limit, &decoded] {
      const int64_t room = limit - loaded;
      if (room <= 0) return;
      if (load_pixel_record(theme, *record, *record_paths, room, decoded) == ImageLoad::too_large)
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
  std::vector<uint32_t> counts(all.names.size());
  size_t entries = 0;
  for (const DirectoryNode* node : assembly.merge_order) {
    entries += node->entries.size();
    for (LocalEntry entry : node->entries)
      if (entry_flags(entry) != SUFFIX_ICON) counts[entry_name(entry)]++;
  }
  // The memory the lookup of names held goes back to the system before the
  // table takes as much again; so does each directory's share once placed.
  HeapRelease& release = assembly.scan.heap_release;
  release.large = entries >= LARGE_SCAN_ENTRIES || !assembly.loads.empty();
  if (release.large) malloc_trim(0);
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
  if (assembly.check) assembly.scan.image_files.resize(table.entries.size());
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
      if (i < directory.image_files.size())
        assembly.scan.image_files[position] = directory.image_files[i];
    }
    std::vector<LocalEntry>().swap(directory.entries);
    std::vector<EntryImageFiles>().swap(directory.image_files);
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [position, found] : records) {
    table.record_positions.push_back(position);
    table.records.push_back(found);
  }
  if (release.large) malloc_trim(0);
}

}  // namespace

bool leads_nowhere(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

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
  if (options.check) scan.examined_files = std::make_unique<ExaminedFiles>();
  Scanner scanner{theme, pool, names, options, {}, join_prefix(theme_path).size(), {}, {}, {0},
                  {0}, {}, {}, 0, {}, {}, scan.examined_files.get()};
  if (options.check) {
    // Where the directory that was opened is now.
    const std::string real = real_location(theme);
    scanner.real_theme_path = join_prefix(real.empty() ? theme_path : real);
  }
  DirectoryNode root;
  root.path = theme_path;
  pool.submit([&] { list_directory(scanner, root); });
  pool.wait();
  scan.unreadable = std::move(scanner.unreadable);
  scan.too_many_directory_paths = scanner.directories_entered > MAX_DIRECTORY_PATHS;
  scan.too_many_entries = scanner.entries_visited_again > MAX_ENTRIES_VISITED_AGAIN;
  if (scan.too_many_directory_paths || scan.too_many_entries) {
    gather_findings(scan, root);
    return scan;
  }
  Assembly assembly{scan, options.check, {}, {}, {}, {}, {}};
  if (!assemble(assembly, root)) return scan;
  ImageLibrariesFailure failure;
  if (!assembly.loads.empty() && !image_libraries(&failure)) {
    scan.image_libraries_failure = std::move(failure);
    return scan;
  }
  if (load_images(theme, pool, assembly, options.pixel_data_limit)) {
    scan.pixel_data_too_large = true;
    return scan;
  }
  build_icon_table(assembly, names);
  return scan;
}
