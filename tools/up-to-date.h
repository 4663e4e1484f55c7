// SPDX-License-Identifier: MIT
// Whether the installed cache of a theme is still current.
#pragma once

#include <string>

#include "work-pool.h"

// True when the cache at cache_path exists and no entry of the tree at
// theme_path (links followed, each directory read once) has a later
// modification time, in whole seconds. Entries whose status cannot be read
// are ignored; the walk stops at the first newer one. The directories are
// read on the pool's threads.
bool cache_is_current(const char* theme_path, const std::string& cache_path, WorkPool& pool);
