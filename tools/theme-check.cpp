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
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "cache-format.h"
#include "cache-writer.h"
#include "examined-file.h"
#include "file-content.h"
#include "icon-files.h"
#include "icon-search-path.h"
#include "inherited-themes.h"
#include "invalid-names.h"
#include "name-buckets.h"
#include "paths.h"
#include "theme-index.h"
#include "theme-scanner.h"

namespace {

// Threads that examine the files of links at once: beyond a few, they wait
// on the kernel's lock of the process's descriptor table, which every open
// and close takes, and on the SVG library's lock.
constexpr int EXAMINING_THREADS = 4;
// Opens of a link below the theme tried while the kernel finds something
// renamed meanwhile.
constexpr int RENAMED_TRIES = 16;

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

// An icon file as one path of the theme leads to it.
struct ImagePath {
  uint32_t directory_index;
  uint32_t name;  // in the icon table
  uint32_t suffix_flag;
  const char* suffix;
  const IndexDirectory* directory;  // its listed directory; null for another
  uint32_t file;                    // where it leads (see EntryImageFiles)
};

// The path of the image below the theme.
std::string relative_path(const ThemeScan& scan, const ImagePath& image) {
  return join_path(scan.directory_list[image.directory_index],
                   std::string(scan.icon_table.names[image.name]) + image.suffix);
}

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
      const EntryImageFiles& files = scan.image_files[table.first_entry[name] + i];
      for (const auto& [flag, suffix] : IMAGE_SUFFIXES)
        if (entry.suffix_flags & flag)
          images.push_back({entry.directory_index, name, flag, suffix,
                            of_directory[entry.directory_index], files.of(flag)});
    }
  }
  return images;
}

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
// The kernel cannot always tell that a link with ".." in it stays below the
// theme while something anywhere on the system is renamed: it asks to try
// again, which a few tries outlast.
UniqueFd open_linked_image(const ThemeDir& theme, const std::string& relative) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  for (int tries = 0; tries < RENAMED_TRIES; tries++) {
    fd = syscall(SYS_openat2, theme.fd(), relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  int error = 0;
  if (fd >= 0) return reopen_regular_file(UniqueFd(static_cast<int>(fd)).get(), error);
  // A kernel without the call.
  if (errno == ENOSYS) return std::move(open_in_theme(theme, relative, EntryType::regular_file).fd);
  return UniqueFd();
}

// Where the scan found no path that examined the file a link leads to,
// each such link's path is opened below the theme and its file examined
// there, once however many such paths lead to it.
void examine_linked_files(const ThemeDir& theme, const ThemeScan& scan,
                          std::vector<ImagePath>& images, WorkPool& pool) {
  ExaminedFiles& examined = *scan.examined_files;
  std::vector<size_t> left;
  for (size_t i = 0; i < images.size(); i++) {
    const uint32_t file = images[i].file;
    if (file != NO_FILE_NUMBER && !examined.examined(file)) left.push_back(i);
  }
  on_examining_threads(pool, left.size(), [&](size_t i) {
    ImagePath& image = images[left[i]];
    const UniqueFd fd = open_linked_image(theme, relative_path(scan, image));
    struct stat status;
    image.file = fd && fstat(fd.get(), &status) == 0
                     ? examined.examine(fd.get(), status, image.suffix_flag)
                     : NO_FILE_NUMBER;
  });
}

void check_image_files(Findings& findings, const ThemeDir& theme, const ThemeScan& scan,
                       const ThemeIndex& index, WorkPool& pool) {
  std::vector<ImagePath> images = image_paths(scan, index);
  examine_linked_files(theme, scan, images, pool);
  std::map<const IndexDirectory*, size_t> raster_in_scalable;
  for (const ImagePath& image : images) {
    if (image.directory && image.directory->type == DirectoryType::scalable &&
        image.suffix_flag != SUFFIX_SVG)
      raster_in_scalable[image.directory]++;
    const ExaminedFile* file = scan.examined_files->examined(image.file);
    if (!file) continue;
    if (std::optional<std::string> text = image_text(image, *file))
      findings.push_back(
          {join_path(theme.path(), relative_path(scan, image)), false, std::move(*text)});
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
  const std::string real_theme = real_location(theme);
  if (real_theme.empty()) return;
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
  // What a cache cannot hold is found on the pool's threads meanwhile: it
  // needs nothing of the rest, and takes about as long.
  Findings names, limits;
  pool.submit([&] { names = invalid_names(theme_path, scan.icon_table, scan.directory_list); });
  pool.submit([&] { check_limits(limits, theme_path, scan); });
  const std::unordered_set<std::string> with_icons = directories_with_icons(scan);
  const ThemeIndex index = read_theme_index(theme, with_icons, findings);
  if (index.readable) {
    check_listing(findings, theme, index, with_icons, !scan.icon_table.empty());
    check_inherited(index, theme_path, scan.icon_table, findings);
    check_image_files(findings, theme, scan, index, pool);
  }
  pool.wait();
  for (const Findings* more : {&names, &limits})
    findings.insert(findings.end(), more->begin(), more->end());
  group_sibling_links(findings, theme);
  sort_findings(findings);
  return findings;
}
