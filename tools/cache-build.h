// SPDX-License-Identifier: MIT
// Building a theme's cache and installing it in place of the old one.
#pragma once

#include <optional>
#include <string>

#include "cache-install.h"
#include "icon-table.h"
#include "messages.h"
#include "theme-dir.h"
#include "work-pool.h"

enum class BuildStatus {
  installed,      // the new cache is in place
  no_icons,       // the theme holds none: both cache files are gone
  failed,         // nothing was installed, or a step after the rename failed
  link_conflict,  // linked files hold different data; nothing was written
};

struct BuildResult {
  BuildStatus status = BuildStatus::failed;
  // What failed and why; for an invalid cache, what it could not hold; and
  // what was left out of it.
  Messages messages;
  std::optional<LinkConflict> conflict;
};

struct BuildOptions {
  bool index_only = true;  // no pixel data
  // What a cache cannot hold is left out of it, with a warning for each,
  // rather than failing the build.
  bool skip_invalid_names = false;
};

// Scans the theme on the pool's threads, writes its cache through the
// temporary file, which the caller made, and installs it as the theme's
// "icon-theme.cache". The messages of an installed cache are the warnings
// of what it leaves out.
BuildResult build_and_install_cache(const ThemeDir& theme, TemporaryCache& cache,
                                    const BuildOptions& options, WorkPool& pool);
