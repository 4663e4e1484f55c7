// SPDX-License-Identifier: MIT
// The options and theme paths of the command line.
#pragma once

#include <string>
#include <vector>

#include "theme-run.h"

struct CommandLine {
  RunSettings settings;
  std::vector<std::string> theme_paths;
  bool show_version = false;
  // Why the command line cannot be run, as a whole line; empty when it can.
  // Nothing has been read or written then.
  std::string refusal;
};

// Parses the options as GLib's option parser does; its help options print
// the help and end the process there.
CommandLine parse_command_line(int argc, char** argv);
