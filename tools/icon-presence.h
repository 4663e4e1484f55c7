// SPDX-License-Identifier: MIT
// Telling, before anything is written into a theme, that it holds no icon.
#pragma once

#include "theme-dir.h"

// True when a scan of the theme would find no icon: no regular file named
// *.png, *.svg or *.xpm in a directory below the root, links followed as the
// theme trusts them (.icon files alone give no icon). The walk stops at the
// first such file, so it costs a normal theme a few directory reads. False
// too where it cannot be sure: a directory or an entry that cannot be read,
// more directories than a scan enters, which a build then tells, or a link
// to a directory out of the theme.
bool holds_no_icons(const ThemeDir& theme);
