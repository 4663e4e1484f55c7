// SPDX-License-Identifier: MIT
// Reads in a cache, as programs do, which directories of the theme hold
// files of an icon name: the name's hash leads to its bucket, the bucket's
// chain to the name's node, the node to its image list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// One directory that holds files of the name, and which kinds of file
// (SUFFIX_PNG and the others) exist there.
struct CachedDirectory {
  std::string_view path;  // relative to the theme, in the cache's bytes
  uint32_t flags;
};

// The directories that the cache's image list of name gives, in its order;
// none when the cache does not hold the name. The cache must have passed
// verify_cache_bytes; a field that leads outside it still ends the read,
// with what was read until then.
std::vector<CachedDirectory> cached_directories(std::string_view cache, std::string_view name);
