// SPDX-License-Identifier: MIT
// Arbitrary paths through clean_path: the canonical spelling is never longer
// than the path, never empty when the path is not, and cleaning it again
// changes nothing. A "." or empty component after any "/" is no component
// at all, so inserting "./" or "/" there never changes the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths.h"

namespace {

std::string cleaned(std::string path) {
  clean_path(path);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string once = cleaned(input);
  if (once.size() > input.size()) abort();
  if (once.empty() != input.empty()) abort();
  if (cleaned(once) != once) abort();
  for (size_t slash = input.find('/'); slash != std::string::npos;
       slash = input.find('/', slash + 1)) {
    for (const char* insert : {"./", "/"}) {
      std::string longer = input;
      longer.insert(slash + 1, insert);
      if (cleaned(longer) != once) abort();
    }
  }
  return 0;
}
