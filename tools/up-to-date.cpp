// SPDX-License-Identifier: MIT
#include "up-to-date.h"

#include <ftw.h>
#include <sys/stat.h>

namespace {

// Directory descriptors the walk may hold open at once.
constexpr int WALK_DESCRIPTORS = 20;

// The walk's callback takes no context: the state it shares with
// cache_is_current lives here.
struct stat cache_file_stat;
bool cache_still_current;

int newer_than_cache(const char*, const struct stat* status, int type_flag) {
  if (type_flag == FTW_NS) return 0;
  if (status->st_mtime > cache_file_stat.st_mtime) {
    cache_still_current = false;
    return 1;
  }
  return 0;
}

}  // namespace

bool cache_is_current(const char* theme_path, const std::string& cache_path) {
  if (stat(cache_path.c_str(), &cache_file_stat) != 0) return false;
  cache_still_current = true;
  ftw(theme_path, newer_than_cache, WALK_DESCRIPTORS);
  return cache_still_current;
}
