// SPDX-License-Identifier: MIT
// The themes of one command line, a few at a time: one theme's writing,
// syncing, validating and install overlap the reading of the next, as a
// package manager's hook runs every theme of the system in one call. What
// the runs report comes back in the themes' order, as if they ran in turn.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "theme-run.h"

// Themes in flight at once: enough to keep one theme's serial part behind
// the next ones' scans, as most themes of a system are small. Their pools
// share the threads asked for (see run_theme_pipeline).
constexpr size_t THEMES_IN_FLIGHT = 6;

// Told on the caller's thread, in the themes' order: a theme's notices as
// they arise once the themes before it have finished, and then its run.
struct ThemeOutput {
  std::function<void(size_t theme, const std::string& notice)> notice;
  std::function<void(size_t theme, ThemeRun& run)> finished;
};

// Runs each theme of theme_paths with run_theme, up to in_flight at once,
// each on a thread of its own: the thread takes the theme's owner's
// identity, and a table of descriptors of its own, before its pool's
// threads start, so that no thread serves two themes; the pools share the
// threads of settings. Two runs on one theme directory never overlap: the
// later waits for the earlier, as it would have in turn.
void run_theme_pipeline(const std::vector<std::string>& theme_paths, const RunSettings& settings,
                        size_t in_flight, const ThemeOutput& output);
