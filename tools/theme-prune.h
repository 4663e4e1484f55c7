// SPDX-License-Identifier: MIT
// What is left of a theme once its package is gone: the cache files that
// the tool wrote keep the directory alive, so that the package manager
// cannot remove it. Pruning removes them, and the directory too when they
// were all it held.
#pragma once

#include <string>

#include "messages.h"
#include "theme-dir.h"

struct PruneResult {
  bool ok = false;
  bool cache_removed = false;      // a cache file was there and is gone
  bool directory_removed = false;  // and with it the directory, left empty
  Messages messages;               // what could not be removed, and why
};

// Removes icon-theme.cache and .icon-theme.cache from the theme directory,
// then the directory itself if that left it empty and its path still names
// it; touches nothing else. A directory without either file is left as it
// is, empty or not.
PruneResult prune_theme_directory(const ThemeDir& theme);
