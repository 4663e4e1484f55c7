// SPDX-License-Identifier: MIT
// Writes the name hash table and the directory list as one cache file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cache-format.h"
#include "name-buckets.h"

enum class WriteResult {
  success,
  header_failed,
  hash_table_failed,
  folder_index_failed,
  header_rewrite_failed,
  too_many_directories,  // more than a directory index can tell apart
  too_large,             // an offset would reach 2 GiB
};

// The message for a failed result, untranslated: the caller looks it up.
const char* write_failure_message(WriteResult result);

struct WriteOutcome {
  WriteResult result;
  int error;  // errno of the write that failed; 0 when none did
};

// Writes the whole file through cache, which must be positioned at the start
// of an empty file, in one forward pass; only the bucket offsets and the
// header are written a second time. The stream is left open.
WriteOutcome write_file(FILE* cache, const IconTable& icon_table, NameBuckets& buckets,
                        const std::vector<std::string>& directory_list);
