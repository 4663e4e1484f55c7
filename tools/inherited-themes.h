// SPDX-License-Identifier: MIT
// The themes a theme inherits, found by name where programs look for them,
// for a check of its Inherits and Example.
#pragma once

#include <string>

#include "findings.h"
#include "icon-table.h"
#include "theme-index.h"

// Tells at index.theme's Inherits line each name that names no theme
// directory, beside the theme at theme_path or in the base directories
// (with the names that differ only in case, since names are compared byte
// for byte), and at its Example line an Example that names an icon neither
// in icons, the theme's own, nor in a listed directory of the themes it
// inherits, their parents, or hicolor.
void check_inherited(const ThemeIndex& index, const std::string& theme_path, const IconTable& icons,
                     Findings& findings);
