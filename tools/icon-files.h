// SPDX-License-Identifier: MIT
// Which files of an icon name the directories of one theme directory hold,
// read as programs read them: through the theme's cache where it is current
// and valid, by testing each possible file otherwise. The answer is the same
// either way.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cache-format.h"
#include "theme-dir.h"

// The kinds of icon file, in the order a lookup prefers them.
constexpr std::pair<uint32_t, const char*> IMAGE_SUFFIXES[] = {
    {SUFFIX_PNG, ".png"}, {SUFFIX_SVG, ".svg"}, {SUFFIX_XPM, ".xpm"}};

// How the files were found.
enum class CacheUse {
  used,         // the cache is current and valid
  absent,       // there is no cache
  out_of_date,  // something that the lookup depends on changed after its scan
  unusable,     // it cannot be read, or is not a valid cache
};

struct IconFiles {
  CacheUse cache = CacheUse::absent;
  std::string cache_fault;  // why an unusable cache is, in plain words
  // For each directory asked about, in order: SUFFIX_PNG, SUFFIX_SVG and
  // SUFFIX_XPM for each file of the name that it holds.
  std::vector<uint32_t> flags;
};

// The files NAME.png, NAME.svg and NAME.xpm in each of the directories, at
// paths relative to the theme as a scan spells them (see
// theme_subdirectory). Through the cache only the files it names are
// tested, and no directory is listed. A file counts where it is a regular
// file, links followed as the theme trusts them, as a scan counts it.
IconFiles icon_files(const ThemeDir& theme, const std::vector<std::string>& directories,
                     const std::string& name);

// The path of a directory that index.theme lists as a scan spells the
// directories below the theme: cleaned, without a leading "./". "" for one
// that names the theme itself or leads out of it by its name, where a scan
// records no icons.
std::string theme_subdirectory(std::string listed);
