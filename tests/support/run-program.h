// Runs programs other than the built tool: cmake, or a copy of the tool
// installed somewhere else.
#pragma once

#include <string>
#include <vector>

#include "temp-theme.h"

// Runs command[0], an absolute path, with the rest of command as its
// arguments and with no standard input. environment holds NAME=VALUE pairs
// that take precedence over the test's own environment.
RunResult run_program(const std::vector<std::string>& command,
                      const std::vector<std::string>& environment = {});
