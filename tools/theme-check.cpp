// SPDX-License-Identifier: MIT
#include "theme-check.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "cache-format.h"
#include "cache-writer.h"
#include "file-content.h"
#include "icon-search-path.h"
#include "image-size.h"
#include "inherited-themes.h"
#include "invalid-names.h"
#include "name-buckets.h"
#include "paths.h"
#include "svg-file.h"
#include "theme-index.h"
#include "theme-scanner.h"

namespace {

// Images read per task, all of one directory: of most only the first bytes
// are read.
constexpr size_t IMAGES_PER_TASK = 128;
// Threads that examine images at once: beyond a few, they wait on the
// kernel's lock of the process's descriptor table, which every open and
// close takes, and on the SVG library's lock.
constexpr int EXAMINING_THREADS = 4;

bool is_directory(const ThemeDir& theme, const std::string& relative) {
  const OpenedEntry opened = open_in_theme(theme, relative, EntryType::any);
  struct stat status;
  return opened.fd && fstat(opened.fd.get(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The directories of the scan that hold icons.
std::unordered_set<std::string> directories_with_icons(const ThemeScan& scan) {
  std::vector<bool> holds_icons(scan.directory_list.size());
  for (const ImageEntry& entry : scan.icon_table.entries) holds_icons[entry.directory_index] = true;
  std::unordered_set<std::string> with_icons;
  for (size_t i = 0; i < scan.directory_list.size(); i++)
    if (holds_icons[i]) with_icons.insert(scan.directory_list[i]);
  return with_icons;
}

// Programs look for icons only in the directories index.theme lists. A
// theme without a single icon that lists directories is a skeleton that
// other packages fill (hicolor): that is told once, for the directories
// that do not exist yet are meant so.
void check_listing(Findings& findings, const ThemeDir& theme, const ThemeIndex& index,
                   const std::unordered_set<std::string>& with_icons, bool holds_icons) {
  std::unordered_set<std::string> listed;
  size_t missing = 0;
  for (const IndexDirectory& directory : index.directories) {
    listed.insert(directory.path);
    if (is_directory(theme, directory.path)) continue;
    missing++;
    if (holds_icons)
      findings.push_back({join_path(theme.path(), directory.path), false,
                          "is listed in index.theme but does not exist"});
  }
  if (!holds_icons && !index.directories.empty())
    findings.push_back({theme.path(), false,
                        "holds no icon, but index.theme lists " +
                            std::to_string(index.directories.size()) + " directories, " +
                            std::to_string(missing) +
                            " of them missing: a skeleton that other packages fill"});
  for (const std::string& directory : with_icons)
    if (!listed.count(directory))
      findings.push_back({join_path(theme.path(), directory), false,
                          "holds icons, but index.theme does not list it, so no program looks "
                          "for them here"});
}

// The identity of a file: its device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;

// An icon file as one path of the theme leads to it.
struct ImagePath {
  std::string relative;  // below the theme
  size_t name_start;     // of the file's name in relative
  uint32_t directory_index;
  uint32_t suffix_flag;
  const IndexDirectory* directory;  // its listed directory; null for another
  size_t file = SIZE_MAX;           // its ExaminedFile; SIZE_MAX where it cannot be opened
  // A link, or a file of a directory that cannot be opened: it is opened
  // only below the theme, from its root.
  bool through_link = false;
  std::optional<FileIdentity> target;  // of a link: the regular file it leads to
  std::string_view name() const { return std::string_view(relative).substr(name_start); }
};

// What one file holds, however many paths lead to it.
struct ExaminedFile {
  FileContent content = FileContent::unknown;
  std::optional<ImageSize> size;           // of a PNG or XPM, as its header states it
  std::optional<std::string> svg_failure;  // why an SVG does not load
};

// Each PNG, SVG and XPM file of the scan, with the listed directory it is in.
std::vector<ImagePath> image_paths(const ThemeScan& scan, const ThemeIndex& index) {
  std::unordered_map<std::string_view, const IndexDirectory*> listed;
  for (const IndexDirectory& directory : index.directories)
    listed.emplace(directory.path, &directory);
  std::vector<const IndexDirectory*> of_directory(scan.directory_list.size());
  for (size_t i = 0; i < scan.directory_list.size(); i++) {
    const auto found = listed.find(scan.directory_list[i]);
    if (found != listed.end()) of_directory[i] = found->second;
  }
  std::vector<ImagePath> images;
  const IconTable& table = scan.icon_table;
  for (uint32_t name = 0; name < table.size(); name++) {
    for (uint32_t i = 0; i < table.entry_count(name); i++) {
      const ImageEntry& entry = table.entries_of(name)[i];
      const std::string& directory_path = scan.directory_list[entry.directory_index];
      for (auto [flag, suffix] :
           {std::pair{SUFFIX_PNG, ".png"}, {SUFFIX_SVG, ".svg"}, {SUFFIX_XPM, ".xpm"}})
        if (entry.suffix_flags & flag)
          images.push_back({join_path(directory_path, std::string(table.names[name]) + suffix),
                            join_prefix(directory_path).size(), entry.directory_index, flag,
                            of_directory[entry.directory_index], SIZE_MAX, false, std::nullopt});
    }
  }
  return images;
}

ExaminedFile examine_file(int fd, uint32_t suffix_flag) {
  ExaminedFile examined;
  char head[CONTENT_HEAD_SIZE];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 0) return examined;
  examined.content = content_of(std::string_view(head, size_t(got)));
  if (!content_fits_suffix(examined.content, suffix_flag)) return examined;
  if (suffix_flag == SUFFIX_SVG)
    examined.svg_failure = svg_load_error(fd);
  else
    examined.size = read_image_size(fd, suffix_flag);
  return examined;
}

// The files that paths lead to, each examined once, however many links
// lead to it, by the thread that reaches it first.
class FileExaminer {
 public:
  // Examines the image's file, open at fd, unless a path examined before
  // leads to it too.
  void examine(int fd, ImagePath& image) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    ExaminedFile* slot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto [known, is_new] =
          by_identity_.emplace(FileIdentity{status.st_dev, status.st_ino}, files_.size());
      image.file = known->second;
      if (!is_new) return;
      // Growing the deque leaves its elements where they are.
      slot = &files_.emplace_back();
    }
    *slot = examine_file(fd, image.suffix_flag);
  }
  // Whether the file of that identity, which a path leads to, was examined
  // already; its path then takes the same file. A status costs one call,
  // where an open, a read and a close cost three and take the lock of the
  // process's descriptor table.
  bool known(const FileIdentity& identity, ImagePath& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = by_identity_.find(identity);
    if (found == by_identity_.end()) return false;
    image.file = found->second;
    return true;
  }
  // Once every examination has ended.
  const ExaminedFile& file(size_t index) const { return files_[index]; }

 private:
  std::mutex mutex_;
  std::map<FileIdentity, size_t> by_identity_;
  std::deque<ExaminedFile> files_;
};

std::string pixels(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// What a directory serves, as the sizes in pixels that an image there may
// have, least and most, and how its group puts it.
struct ServedSizes {
  int64_t least;
  int64_t most;
  std::string told;
};

// Fixed allows 2 pixels either way, as packaging checks count.
ServedSizes served_sizes(const IndexDirectory& directory) {
  const int64_t scale = directory.scale;
  const std::string scale_text =
      directory.scale == 1 ? "" : ", Scale " + std::to_string(directory.scale);
  const std::string size_text = "Size " + std::to_string(directory.size);
  if (directory.type == DirectoryType::fixed) {
    const int64_t size = directory.size * scale;
    return {size - 2, size + 2, pixels(size, size) + " (Fixed, " + size_text + scale_text + ")"};
  }
  const int64_t least = (int64_t{directory.size} - directory.threshold) * scale;
  const int64_t most = (int64_t{directory.size} + directory.threshold) * scale;
  return {least, most,
          pixels(least, least) + " to " + pixels(most, most) + " (Threshold, " + size_text +
              ", Threshold " + std::to_string(directory.threshold) + scale_text + ")"};
}

// What is wrong with one path's image: content of another format than its
// suffix, an SVG that does not load, a size its directory does not serve. Programs pick an
// image by the size its directory serves; a non-square one (a panel icon of
// 14x22) is judged by its larger side, by which programs fit it.
std::optional<std::string> image_text(const ImagePath& image, const ExaminedFile& file) {
  if (!content_fits_suffix(file.content, image.suffix_flag))
    return content_mismatch_text(file.content, image.suffix_flag);
  if (file.svg_failure) return "does not load as SVG: " + *file.svg_failure;
  const IndexDirectory* directory = image.directory;
  if (!directory || image.suffix_flag == SUFFIX_SVG) return std::nullopt;
  if (directory->type == DirectoryType::scalable) return std::nullopt;  // told of the directory
  // An animation is a strip of frames, each the size of its directory.
  if (!file.size || !directory->measurable || directory->context == "Animations")
    return std::nullopt;
  const ServedSizes served = served_sizes(*directory);
  const int64_t side = std::max(file.size->width, file.size->height);
  if (side >= served.least && side <= served.most) return std::nullopt;
  return "is " + pixels(file.size->width, file.size->height) +
         " pixels, but its directory is for " + served.told;
}

// Calls work(i) for each i below count, on EXAMINING_THREADS of the pool.
template <typename Work>
void on_examining_threads(WorkPool& pool, size_t count, const Work& work) {
  std::atomic<size_t> next{0};
  for (int t = 0; t < EXAMINING_THREADS; t++)
    pool.submit([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  pool.wait();
}

// The file a link leads to, only as the kernel resolves it below the theme,
// in one call. A file out of the theme belongs to another theme, which its
// own check examines, and the link is told as leading out of the theme.
UniqueFd open_linked_image(const ThemeDir& theme, const ImagePath& image) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, theme.fd(), image.relative.c_str(), &how, sizeof how);
  int error = 0;
  if (fd >= 0) return reopen_regular_file(UniqueFd(static_cast<int>(fd)).get(), error);
  // A kernel without the call.
  if (errno == ENOSYS)
    return std::move(open_in_theme(theme, image.relative, EntryType::regular_file).fd);
  return UniqueFd();
}

// The identity of the directory at each directory path of the scan;
// nothing where it cannot be opened.
std::vector<std::optional<FileIdentity>> directory_identities(const ThemeDir& theme,
                                                              const ThemeScan& scan,
                                                              WorkPool& pool) {
  std::vector<std::optional<FileIdentity>> identities(scan.directory_list.size());
  on_examining_threads(pool, identities.size(), [&](size_t d) {
    const OpenedEntry directory =
        open_in_theme(theme, scan.directory_list[d], EntryType::directory);
    struct stat status;
    if (directory.fd && fstat(directory.fd.get(), &status) == 0)
      identities[d] = FileIdentity{status.st_dev, status.st_ino};
  });
  return identities;
}

// The regular file name of the directory open at dir_fd, opened for
// reading only through a descriptor that reads nothing, once it is known to
// be regular: a device swapped in under the name is never opened.
UniqueFd open_examined_file(int dir_fd, const char* name) {
  const UniqueFd found(openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  int error = 0;
  return found ? reopen_regular_file(found.get(), error) : UniqueFd();
}

// The images of one directory, from begin to end of in_directory. A file
// that is no link is examined from the directory, in one call, unless a
// path examined before leads to it, which its status tells. A link is
// left for later, with the regular file it leads to.
void examine_directory(const ThemeDir& theme, std::vector<ImagePath>& images,
                       const std::vector<size_t>& in_directory, size_t begin, size_t end,
                       FileExaminer& examiner) {
  const ImagePath& first = images[in_directory[begin]];
  const OpenedEntry directory =
      open_in_theme(theme, first.relative.substr(0, first.name_start), EntryType::directory);
  for (size_t i = begin; i < end; i++) {
    ImagePath& image = images[in_directory[i]];
    const char* name = image.relative.c_str() + image.name_start;
    struct stat status;
    if (!directory.fd) {
      image.through_link = true;
    } else if (fstatat(directory.fd.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    } else if (S_ISREG(status.st_mode)) {
      if (examiner.known({status.st_dev, status.st_ino}, image)) continue;
      const UniqueFd fd = open_examined_file(directory.fd.get(), name);
      if (fd) examiner.examine(fd.get(), image);
    } else if (S_ISLNK(status.st_mode)) {
      image.through_link = true;
      if (fstatat(directory.fd.get(), name, &status, 0) == 0 && S_ISREG(status.st_mode))
        image.target = FileIdentity{status.st_dev, status.st_ino};
    }
  }
}

// The images of each directory path, by their place among the image paths.
std::vector<std::vector<size_t>> images_by_directory(const ThemeScan& scan,
                                                     const std::vector<ImagePath>& images) {
  std::vector<std::vector<size_t>> of_directory(scan.directory_list.size());
  for (size_t i = 0; i < images.size(); i++) of_directory[images[i].directory_index].push_back(i);
  return of_directory;
}

// For each directory path, the first path to the same directory; itself
// where it is the first or its directory cannot be opened.
std::vector<size_t> first_paths(const std::vector<std::optional<FileIdentity>>& identities) {
  std::map<FileIdentity, size_t> first_of;
  std::vector<size_t> first(identities.size());
  for (size_t d = 0; d < identities.size(); d++)
    first[d] = identities[d] ? first_of.emplace(*identities[d], d).first->second : d;
  return first;
}

// Gives each image of a further path to a directory what the image of the
// same name on the directory's first path found: the names of a directory
// are what they are, whatever the path to it. An image that the first path
// lacks is opened below the theme.
void share_from_first_path(std::vector<ImagePath>& images,
                           const std::vector<std::vector<size_t>>& of_directory,
                           const std::vector<size_t>& first, WorkPool& pool) {
  on_examining_threads(pool, of_directory.size(), [&](size_t d) {
    if (first[d] == d || of_directory[d].empty()) return;
    std::unordered_map<std::string_view, size_t> by_name;
    for (size_t i : of_directory[first[d]]) by_name.emplace(images[i].name(), i);
    for (size_t i : of_directory[d]) {
      ImagePath& image = images[i];
      const auto found = by_name.find(image.name());
      if (found == by_name.end()) {
        image.through_link = true;
        continue;
      }
      const ImagePath& on_first = images[found->second];
      image.file = on_first.file;
      image.through_link = on_first.through_link;
      image.target = on_first.target;
    }
  });
}

// Examines every image path's file once, however many paths lead to it,
// into examiner. The files of each directory that are no links come first,
// from the first path to the directory, and each further path takes what
// that found; then each link takes the file it leads to where that was
// examined already; the links left are opened below the theme. Each step
// waits for the one before, so that which paths find their file is the
// same for every order of the work.
void examine_images(const ThemeDir& theme, const ThemeScan& scan, std::vector<ImagePath>& images,
                    WorkPool& pool, FileExaminer& examiner) {
  const std::vector<std::vector<size_t>> of_directory = images_by_directory(scan, images);
  const std::vector<size_t> first = first_paths(directory_identities(theme, scan, pool));
  // Chunks of one directory each.
  std::vector<std::pair<size_t, size_t>> chunks;  // directory, first of its images
  for (size_t d = 0; d < of_directory.size(); d++)
    if (first[d] == d)
      for (size_t begin = 0; begin < of_directory[d].size(); begin += IMAGES_PER_TASK)
        chunks.emplace_back(d, begin);
  on_examining_threads(pool, chunks.size(), [&](size_t c) {
    const std::vector<size_t>& in_directory = of_directory[chunks[c].first];
    const size_t begin = chunks[c].second;
    const size_t end = std::min(in_directory.size(), begin + IMAGES_PER_TASK);
    examine_directory(theme, images, in_directory, begin, end, examiner);
  });
  share_from_first_path(images, of_directory, first, pool);
  std::vector<size_t> left;
  for (size_t i = 0; i < images.size(); i++)
    if (images[i].through_link &&
        !(images[i].target && examiner.known(*images[i].target, images[i])))
      left.push_back(i);
  on_examining_threads(pool, left.size(), [&](size_t i) {
    ImagePath& image = images[left[i]];
    const UniqueFd fd = open_linked_image(theme, image);
    if (fd) examiner.examine(fd.get(), image);
  });
}

void check_image_files(Findings& findings, const ThemeDir& theme, const ThemeScan& scan,
                       const ThemeIndex& index, WorkPool& pool) {
  std::vector<ImagePath> images = image_paths(scan, index);
  FileExaminer examiner;
  examine_images(theme, scan, images, pool, examiner);
  std::map<const IndexDirectory*, size_t> raster_in_scalable;
  for (const ImagePath& image : images) {
    if (image.directory && image.directory->type == DirectoryType::scalable &&
        image.suffix_flag != SUFFIX_SVG)
      raster_in_scalable[image.directory]++;
    if (image.file == SIZE_MAX) continue;
    if (std::optional<std::string> text = image_text(image, examiner.file(image.file)))
      findings.push_back({join_path(theme.path(), image.relative), false, std::move(*text)});
  }
  // Programs draw an image of a Scalable directory at any size it allows,
  // which a PNG or XPM image of one size does not bear: told once for each
  // such directory.
  for (const auto& [directory, count] : raster_in_scalable)
    findings.push_back({join_path(theme.path(), directory->path), false,
                        "holds " + std::to_string(count) +
                            (count == 1 ? " PNG or XPM image" : " PNG or XPM images") +
                            ", but its Type is Scalable, so programs draw them at any size from "
                            "MinSize to MaxSize: give it Type Fixed or Threshold, or ship SVG"});
}

// The words of the scan for a link out of the theme: "leads to TARGET,
// outside the theme", TARGET resolved in full.
constexpr std::string_view LEADS_TO = "leads to ";
constexpr std::string_view OUTSIDE = ", outside the theme";

// The links out of the theme into a theme beside it (breeze-dark into
// breeze), which packages install together, told once per such theme with
// their count in place of one line each.
void group_sibling_links(Findings& findings, const ThemeDir& theme) {
  char* real = realpath(descriptor_path(theme.fd()).c_str(), nullptr);
  if (!real) return;
  const std::string real_theme = real;
  free(real);
  const std::string parent = join_prefix(parent_directory(real_theme));
  const std::string own = real_theme.substr(parent.size());
  std::map<std::string, size_t> into_sibling;
  const auto sibling_of = [&](const Finding& finding) -> std::string {
    const std::string_view text = finding.text;
    if (finding.error || text.substr(0, LEADS_TO.size()) != LEADS_TO ||
        text.size() < LEADS_TO.size() + OUTSIDE.size() ||
        text.substr(text.size() - OUTSIDE.size()) != OUTSIDE)
      return "";
    const std::string_view target =
        text.substr(LEADS_TO.size(), text.size() - LEADS_TO.size() - OUTSIDE.size());
    if (target.substr(0, parent.size()) != parent) return "";
    const std::string_view below = target.substr(parent.size());
    const size_t slash = below.find('/');
    if (slash == std::string_view::npos || below.substr(0, slash) == own) return "";
    return std::string(below.substr(0, slash));
  };
  findings.erase(std::remove_if(findings.begin(), findings.end(),
                                [&](const Finding& finding) {
                                  const std::string sibling = sibling_of(finding);
                                  if (sibling.empty()) return false;
                                  into_sibling[sibling]++;
                                  return true;
                                }),
                 findings.end());
  for (const auto& [sibling, count] : into_sibling)
    findings.push_back({theme.path(), false,
                        "has " + std::to_string(count) + (count == 1 ? " link" : " links") +
                            " into " + parent + sibling +
                            ", a theme beside it: their icons work only where that theme is "
                            "installed with it"});
}

// What the format cannot hold however the names are spelled.
void check_limits(Findings& findings, const std::string& theme_path, const ThemeScan& scan) {
  if (scan.too_many_directory_paths) {
    findings.push_back({theme_path, true,
                        "leads to more than " + std::to_string(MAX_DIRECTORY_PATHS) +
                            " directories through its paths and links, more than any theme has: "
                            "the check stopped there"});
    return;
  }
  if (scan.too_many_entries) {
    findings.push_back({theme_path, true,
                        "its links lead to more than " + std::to_string(MAX_ENTRIES_VISITED_AGAIN) +
                            " files and directories that it holds elsewhere, more than any "
                            "theme has: the check stopped there"});
    return;
  }
  if (scan.directory_list.size() > MAX_DIRECTORIES) {
    findings.push_back({theme_path, true,
                        "has " + std::to_string(scan.directory_list.size()) +
                            " directories with icons, more than the " +
                            std::to_string(MAX_DIRECTORIES) + " a cache can index"});
    return;
  }
  if (scan.icon_table.empty()) return;
  // Written to nothing, only to learn whether it fits.
  FILE* nowhere = fopen("/dev/null", "wb");
  if (!nowhere) return;
  NameBuckets buckets = build_name_buckets(scan.icon_table);
  const WriteOutcome written = write_file(nowhere, scan.icon_table, buckets, scan.directory_list);
  fclose(nowhere);
  if (written.result == WriteResult::too_large)
    findings.push_back(
        {theme_path, true, "would give a cache of 2 GiB or more, more than it can address"});
}

}  // namespace

Findings check_theme(const ThemeDir& theme, WorkPool& pool) {
  const std::string& theme_path = theme.path();
  if (!theme.is_open())
    return {{theme_path, true, std::string("cannot be read: ") + g_strerror(theme.error())}};
  ThemeScan scan = walk_theme_dir(theme, ScanOptions{true, true}, pool);
  Findings findings = std::move(scan.findings);
  Findings names = invalid_names(theme_path, scan.icon_table, scan.directory_list);
  findings.insert(findings.end(), names.begin(), names.end());
  const std::unordered_set<std::string> with_icons = directories_with_icons(scan);
  const ThemeIndex index = read_theme_index(theme, with_icons, findings);
  if (index.readable) {
    check_listing(findings, theme, index, with_icons, !scan.icon_table.empty());
    check_inherited(index, theme_path, scan.icon_table, findings);
    check_image_files(findings, theme, scan, index, pool);
  }
  check_limits(findings, theme_path, scan);
  group_sibling_links(findings, theme);
  sort_findings(findings);
  return findings;
}
