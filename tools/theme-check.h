// SPDX-License-Identifier: MIT
// Everything a theme's author should know before the theme ships: what a
// build would refuse and icons that programs cannot find (errors), and what
// a build would lose, what programs would not look at or draw at another
// size, and what else goes against the icon theme rules (warnings), found
// by a scan that writes nothing.
#pragma once

#include <string>

#include "findings.h"
#include "theme-dir.h"
#include "work-pool.h"

// Scans the theme as a build would, with its .icon files and without pixel
// data, and gives every finding, sorted by path and line:
// - errors: names a cache cannot hold, linked .icon files whose data
//   differ, a theme beyond the limits of the format, directories that
//   cannot be read, and what makes programs find none of a directory's
//   icons (see read_theme_index);
// - warnings: what the scan skips or reads otherwise than written
//   (unreadable files, dangling links, link loops, links out of the theme,
//   links a run as root does not follow, .icon files, values and keys that
//   are not used), linked images whose data differ, directories that
//   index.theme does not list or lists in vain, what else in index.theme
//   goes against the icon theme rules (with Inherits and Example, see
//   check_inherited), PNG, SVG and XPM files that hold what their suffix
//   does not say, SVG files that do not load (see svg_load_error), PNG and
//   XPM images of a Scalable directory (once per directory), and PNG and
//   XPM images whose header gives a size that their directory does not
//   serve, by their larger side: more than 2 pixels off Size times Scale
//   where it is Fixed, outside Size give or take Threshold where Threshold
//   (each times Scale). Directories of animations, whose images are strips
//   of frames, are not measured.
// Links into a theme beside it are told once per such theme with their
// count, and a theme without icons that lists directories once, as a
// skeleton, in place of each directory that does not exist.
Findings check_theme(const ThemeDir& theme, WorkPool& pool);
