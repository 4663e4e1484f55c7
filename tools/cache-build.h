// SPDX-License-Identifier: MIT
// Building a theme's cache and installing it in place of the old one.
#pragma once

#include <optional>
#include <string>

#include "icon-table.h"
#include "messages.h"
#include "work-pool.h"

enum class BuildStatus {
  installed,      // the new cache is in place
  no_icons,       // the theme holds none: both cache files are gone
  failed,         // nothing was installed, or a step after the rename failed
  link_conflict,  // linked files hold different data; nothing was written
};

struct BuildResult {
  BuildStatus status = BuildStatus::failed;
  Messages messages;  // what failed and why; for an invalid cache, what it could not hold
  std::optional<LinkConflict> conflict;
};

// Scans the theme at theme_path on the pool's threads, writes its cache
// through the temporary file theme_path + ".icon-theme.cache" and installs
// it as theme_path + "icon-theme.cache".
BuildResult build_and_install_cache(const std::string& theme_path, bool index_only, WorkPool& pool);
