// SPDX-License-Identifier: MIT
// The installed cache as the text of a C array definition.
#pragma once

#include <string>

#include "messages.h"

// Prints the cache file open at fd, which the message names cache_path, to
// standard output as the definition of a 4-aligned byte array called name,
// a C identifier. A file that cannot be read prints nothing and gives the
// reason.
bool print_c_source(int fd, const std::string& cache_path, const char* name, Messages& failure);
