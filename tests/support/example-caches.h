// SPDX-License-Identifier: MIT
// Caches spelled out byte for byte, as the writer must produce them.
#pragma once

#include <string>

// A theme whose only icon directory, 16x16/apps, holds a.png and b.svg: 136
// bytes, with node a at 60 (image list at 76) and node b at 88, and the
// directory list at 116 (the path at 124).
std::string two_icons_cache();
