// SPDX-License-Identifier: MIT
// Runs of the built binary, and of any program, as a user starts them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "temp-theme.h"

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> environment;  // NAME=VALUE added to the run's environment
  std::string working_directory;         // "" for the test's own
  bool unprivileged = false;  // when the tests run as root, run as nobody instead
  // Largest file the run may write, as if the disk were full beyond it; 0
  // for no limit. Writes past it fail with EFBIG.
  long file_size_limit = 0;
  // Descriptors the run may have open at once; 0 for the system's limit.
  long open_files_limit = 0;
  // Address space and processor seconds the run may take; 0 for no limit.
  // Beyond them it is killed, or its allocations fail.
  long address_space_limit = 0;
  long cpu_seconds_limit = 0;
};

RunOptions run_in(std::string working_directory);
RunOptions run_with(std::string variable);
RunOptions run_unprivileged();
RunOptions run_with_file_size_limit(long bytes);

// Runs the built verezovivuravod with the arguments; LC_ALL is C.UTF-8 and
// LANGUAGE empty unless the environment given says otherwise.
RunResult run_tool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The same for any program: argv[0] is a path, or a name looked up in PATH.
RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program without waiting for it, so that a test can kill it or
// run two at once; standard output is dropped, standard error goes to
// err_path.
pid_t start_process(const std::vector<std::string>& argv, const std::string& err_path,
                    const RunOptions& options = {});

// Waits for a started process: its exit status, or 128 + the signal that
// ended it.
int wait_for(pid_t pid);

// Hands a tree to the user that runs with RunOptions::unprivileged, so that only its permission bits decide.
void give_to_unprivileged(const std::string& path);

// A message as the tool prints it: each of its lines after the tool's name
// and ": ", and after the theme and ": " when one is given, as for a run of
// several themes.
std::string tool_message(std::string_view text, const std::string& theme = "");
// What a build that installed a cache prints.
extern const std::string CREATED;
// The text (without the tool's name) of a run refused for want of index.theme.
std::string no_theme_index(const std::string& theme_path);

// Builds the theme's cache with --force and the options, expecting the run
// to succeed; gives the installed cache's bytes.
std::string build(const TempTheme& theme, std::vector<std::string> options = {},
                  const RunOptions& run_options = {});

// The number in the environment variable name (VEREZOVIVURAVOD_<NAME>), or
// fallback when it is unset or empty; long runs raise such counts.
int count_from_environment(const char* name, int fallback);
