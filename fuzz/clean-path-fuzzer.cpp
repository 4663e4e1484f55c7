// SPDX-License-Identifier: MIT
// Arbitrary paths through clean_path: the canonical spelling is never longer
// than the path, never empty when the path is not, and cleaning it again
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string once = input;
  clean_path(once);
  if (once.size() > input.size()) abort();
  if (once.empty() != input.empty()) abort();
  std::string twice = once;
  clean_path(twice);
  if (twice != once) abort();
  return 0;
}
