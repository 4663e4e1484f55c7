// SPDX-License-Identifier: MIT
// Arbitrary bytes as a cache, read for a name without being validated
// first: the reader gives what it can without reading outside them. The
// first byte gives the length of the name, taken from the bytes after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icon-cache-reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t name_length = data[0] < size - 1 ? data[0] : size - 1;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), name_length);
  const std::string_view cache(reinterpret_cast<const char*>(data + 1 + name_length),
                               size - 1 - name_length);
  for (const CachedDirectory& directory : cached_directories(cache, name))
    if (directory.path.data() < cache.data() ||
        directory.path.data() + directory.path.size() > cache.data() + cache.size())
      __builtin_trap();
  return 0;
}
