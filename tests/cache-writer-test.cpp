// SPDX-License-Identifier: MIT
// Limits of the format that the writer must refuse rather than wrap.
#include <gtest/gtest.h>

#include <cstdio>

#include "cache-writer.h"

namespace {

TEST(CacheWriter, RefusesACacheThatWouldReach2GiB) {
  IconTable table;
  table[std::string(size_t{1} << 31, 'a')] = {ImageEntry{SUFFIX_PNG, 0}};
  NameBuckets buckets = build_name_buckets(table);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(write_file(file, buckets, {"d"}).result, WriteResult::too_large);
  fclose(file);
}

TEST(CacheWriter, RefusesMoreDirectoriesThanAnIndexCanName) {
  IconTable table;
  table["a"] = {ImageEntry{SUFFIX_PNG, 65536}};
  NameBuckets buckets = build_name_buckets(table);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(write_file(file, buckets, std::vector<std::string>(65537, "d")).result,
            WriteResult::too_many_directories);
  EXPECT_EQ(ftell(file), 0);
  fclose(file);
}

}  // namespace
