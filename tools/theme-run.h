// SPDX-License-Identifier: MIT
// One run of the tool over one theme directory: the check of a cache, or the
// checks before a build, the build and its C source. A command line with
// several themes makes one such run for each (see theme-pipeline.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "icon-lookup.h"
#include "icon-table.h"
#include "messages.h"

// The --source name that asks for no C source.
constexpr const char* NO_SOURCE_NAME = "-";

// What the command line asked for; the same for every theme of a run.
struct RunSettings {
  bool force = false;
  bool ignore_theme_index = false;
  bool index_only = true;
  bool quiet = false;
  bool validate = false;
  bool check = false;  // tell what is wrong with the theme, write nothing
  // Where index.theme is missing, remove the cache files, and the directory
  // once that leaves it empty.
  bool prune = false;
  bool skip_invalid_names = false;  // build without the names a cache cannot hold
  // "" for the system's root; else the directory in which every path and
  // link resolves, as in a package manager's hook run outside its root.
  std::string root;
  std::string source_name = NO_SOURCE_NAME;
  // --lookup: print the file that programs get for the icon, write nothing.
  std::optional<IconQuery> lookup;
  bool explain = false;  // and tell how it was chosen
  unsigned threads = 1;  // the scan and the check of a cache's currency use as many
};

struct ThemeRun {
  bool failed = false;
  Messages messages;                     // in the order they arose
  std::vector<std::string> report;       // a check's or a lookup's lines, for standard output
  std::optional<LinkConflict> conflict;  // logged on its own, before the messages
};

// Messages that cannot wait for the end of the run, such as that it waits
// for another run on the same theme.
using Notify = std::function<void(const std::string& message)>;

class ThemeDir;
class WalkedDirectories;
// Called once the run has opened its theme directory (or found it cannot),
// before it reads or writes anything there; the run goes on when it returns.
using TakeTurn = std::function<void(const ThemeDir& theme)>;

// Validates the cache at theme_path, checks the theme, or checks that it is
// one and builds its cache when it is out of date, taking turns with other
// runs on the theme; after a build, prints the C source asked for on
// standard output. With a lookup, it only looks the icon up there. walked,
// when given, is shared by the checks of currency of the call's themes.
ThemeRun run_theme(const std::string& theme_path, const RunSettings& settings,
                   const Notify& notify, const TakeTurn& take_turn,
                   WalkedDirectories* walked = nullptr);
