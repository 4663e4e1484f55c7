// SPDX-License-Identifier: MIT
// Whether the installed cache of a theme is still current, and the times a
// build gives the cache so that the next run can tell.
//
// A cache is current when nothing of the theme changed after its scan
// began. The build stamps the cache's modification time with the moment its
// scan began, and the theme directory's too; a change to anything in the
// theme after that moment gives the thing a later modification or status-
// change time. The install's own changes come last, and the cache's status
// change last of all, so the theme directory counts as changed only when
// its status changed after the cache's. A file system that keeps whole
// seconds only is compared in whole seconds, as times always were.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "work-pool.h"

// The moment a scan begins, on the clock that the file system stamps
// changes with. It waits for that clock's next tick, so that whatever
// changes after it gets a time not before it, and whatever changed before,
// an earlier one.
timespec scan_start_time();

// Whether the status of an entry of the theme (not the theme directory, not
// the cache) says it changed when or after a scan began at scan_start; with
// whole_seconds, in a later second.
bool changed_since(const struct stat& entry, const timespec& scan_start, bool whole_seconds);

// True when the cache at cache_path exists and nothing of the tree at
// theme_path (links followed, each directory read once) changed after its
// scan began. Entries whose status cannot be read are ignored; the walk
// stops at the first change. The directories are read on the pool's
// threads.
bool cache_is_current(const std::string& theme_path, const std::string& cache_path, WorkPool& pool);
