// SPDX-License-Identifier: MIT
// Telling that two icon paths are one file reached through symbolic links.
#pragma once

#include <optional>
#include <string>

#include "theme-dir.h"

// Links followed at most, as many as the system follows in one lookup: a
// chain that passed the scan's file test is never longer, and a loop made
// after that test cannot hold the scan.
constexpr int MAX_LINKS_FOLLOWED = 40;

// Follows the chain of links whose last component is path, joining each
// relative link text to the directory of the link that holds it. Gives the
// path the chain ends at, or nothing when path is not a link. Paths below
// the theme are looked at through its descriptor.
std::optional<std::string> resolve_link_target(const ThemeDir& theme, const std::string& path);
