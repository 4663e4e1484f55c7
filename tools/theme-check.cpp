// SPDX-License-Identifier: MIT
#include "theme-check.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "cache-format.h"
#include "cache-writer.h"
#include "image-size.h"
#include "inherited-themes.h"
#include "invalid-names.h"
#include "name-buckets.h"
#include "paths.h"
#include "theme-index.h"
#include "theme-scanner.h"

namespace {

// Images read per task: most are PNG files, of which only the header is read.
constexpr size_t IMAGES_PER_TASK = 256;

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

// Programs look for icons only in the directories index.theme lists.
void check_listing(Findings& findings, const ThemeDir& theme, const ThemeIndex& index,
                   const std::unordered_set<std::string>& with_icons) {
  std::unordered_set<std::string> listed;
  for (const IndexDirectory& directory : index.directories) {
    listed.insert(directory.path);
    if (!is_directory(theme, directory.path))
      findings.push_back({join_path(theme.path(), directory.path), false,
                          "is listed in index.theme but does not exist"});
  }
  for (const std::string& directory : with_icons)
    if (!listed.count(directory))
      findings.push_back({join_path(theme.path(), directory), false,
                          "holds icons, but index.theme does not list it, so no program looks "
                          "for them here"});
}

// A PNG or XPM file in a directory whose group gives the sizes it serves.
struct MeasuredImage {
  std::string relative;  // below the theme
  uint32_t suffix_flag;
  const IndexDirectory* directory;
  std::optional<ImageSize> size;  // as its header states it
};

std::vector<MeasuredImage> images_to_measure(const ThemeScan& scan, const ThemeIndex& index) {
  std::unordered_map<std::string_view, const IndexDirectory*> measurable;
  // An animation is a strip of frames, each the size of its directory.
  for (const IndexDirectory& directory : index.directories)
    if (directory.measurable && directory.context != "Animations")
      measurable.emplace(directory.path, &directory);
  std::vector<const IndexDirectory*> of_directory(scan.directory_list.size());
  for (size_t i = 0; i < scan.directory_list.size(); i++) {
    const auto found = measurable.find(scan.directory_list[i]);
    if (found != measurable.end()) of_directory[i] = found->second;
  }
  std::vector<MeasuredImage> images;
  const IconTable& table = scan.icon_table;
  for (uint32_t name = 0; name < table.size(); name++) {
    for (uint32_t i = 0; i < table.entry_count(name); i++) {
      const ImageEntry& entry = table.entries_of(name)[i];
      const IndexDirectory* directory = of_directory[entry.directory_index];
      if (!directory) continue;
      const std::string& directory_path = scan.directory_list[entry.directory_index];
      for (auto [flag, suffix] : {std::pair{SUFFIX_PNG, ".png"}, {SUFFIX_XPM, ".xpm"}})
        if (entry.suffix_flags & flag)
          images.push_back({join_path(directory_path, std::string(table.names[name]) + suffix),
                            flag, directory, std::nullopt});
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
  const auto range = [&](int64_t least, int64_t most, const std::string& keys) {
    return ServedSizes{least * scale, most * scale,
                       pixels(least * scale, least * scale) + " to " +
                           pixels(most * scale, most * scale) + " (" + keys + scale_text + ")"};
  };
  switch (directory.type) {
    case DirectoryType::fixed: {
      const int64_t size = directory.size * scale;
      return {size - 2, size + 2, pixels(size, size) + " (Fixed, " + size_text + scale_text + ")"};
    }
    case DirectoryType::scalable:
      return range(directory.min_size, directory.max_size,
                   "Scalable, MinSize " + std::to_string(directory.min_size) + ", MaxSize " +
                       std::to_string(directory.max_size));
    case DirectoryType::threshold:
      break;
  }
  return range(int64_t{directory.size} - directory.threshold,
               int64_t{directory.size} + directory.threshold,
               "Threshold, " + size_text + ", Threshold " + std::to_string(directory.threshold));
}

// Programs pick an image by the size its directory serves: one of another
// size is drawn scaled, or not chosen where it fits.
void check_image_sizes(Findings& findings, const ThemeDir& theme, const ThemeScan& scan,
                       const ThemeIndex& index, WorkPool& pool) {
  std::vector<MeasuredImage> images = images_to_measure(scan, index);
  for (size_t begin = 0; begin < images.size(); begin += IMAGES_PER_TASK) {
    pool.submit([&theme, &images, begin] {
      const size_t end = std::min(images.size(), begin + IMAGES_PER_TASK);
      for (size_t i = begin; i < end; i++) {
        const OpenedEntry opened =
            open_in_theme(theme, images[i].relative, EntryType::regular_file);
        if (opened.fd) images[i].size = read_image_size(opened.fd.get(), images[i].suffix_flag);
      }
    });
  }
  pool.wait();
  for (const MeasuredImage& image : images) {
    if (!image.size) continue;
    const ServedSizes served = served_sizes(*image.directory);
    const auto fits = [&](int64_t side) { return side >= served.least && side <= served.most; };
    if (!fits(image.size->width) || !fits(image.size->height))
      findings.push_back({join_path(theme.path(), image.relative), false,
                          "is " + pixels(image.size->width, image.size->height) +
                              " pixels, but its directory is for " + served.told});
  }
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
    check_listing(findings, theme, index, with_icons);
    check_inherited(index, theme_path, scan.icon_table, findings);
    check_image_sizes(findings, theme, scan, index, pool);
  }
  check_limits(findings, theme_path, scan);
  sort_findings(findings);
  return findings;
}
