// Starting the built binary, or a program that wraps it, without waiting, so
// that a test can kill it or run two at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] (searched in PATH) with the test's environment and LC_ALL=C;
// standard output goes to /dev/null and standard error to err_path.
pid_t start_process(const std::vector<std::string>& argv, const std::string& err_path);

// Waits for the process: its exit status, or 128 + the signal that ended it.
int wait_for(pid_t pid);
