// SPDX-License-Identifier: MIT
// Building a theme's cache and installing it in place of the old one.
#pragma once

#include <optional>
#include <string>

#include "cache-install.h"
#include "icon-table.h"
#include "messages.h"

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

// Scans the theme at theme_path, writes its cache through a temporary file
// and installs it. The paths of the temporary and the installed cache are
// theme_path + ".icon-theme.cache" and + "icon-theme.cache"; an absent theme
// path (null) makes both empty, so that the build fails at the first step.
// The scan uses up to threads threads.
BuildResult build_and_install_cache(const char* theme_path, bool index_only, unsigned threads,
                                    const InstallCalls& calls = system_install_calls());
