// SPDX-License-Identifier: MIT
// Whether the installed cache of a theme is still current.
#pragma once

#include <string>

// True when the cache at cache_path exists and no entry of the tree at
// theme_path has a later modification time, in whole seconds. Entries whose
// status cannot be read are ignored; the walk stops at the first newer one.
bool cache_is_current(const char* theme_path, const std::string& cache_path);
