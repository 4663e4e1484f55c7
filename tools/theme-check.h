// SPDX-License-Identifier: MIT
// Everything a theme's author should know before the theme ships: what a
// build would refuse (errors) and what it would lose or no program would
// find (warnings), found by a scan that writes nothing.
#pragma once

#include <string>

#include "findings.h"
#include "theme-dir.h"
#include "work-pool.h"

// Scans the theme as a build would, with its .icon files and without pixel
// data, and gives every finding, sorted by path:
// - errors: names a cache cannot hold, linked .icon files whose data
//   differ, a theme beyond the limits of the format, directories that
//   cannot be read;
// - warnings: what the scan skips or reads otherwise than written
//   (unreadable files, dangling links, link loops, links out of the theme,
//   links a run as root does not follow, .icon files and values that are
//   not used), linked images whose data differ, directories that
//   index.theme does not list or lists in vain, a missing index.theme.
Findings check_theme(const ThemeDir& theme, WorkPool& pool);
