// SPDX-License-Identifier: MIT
// Limits of the format that the writer must refuse rather than wrap.
#include <gtest/gtest.h>

#include <cstdio>

#include "cache-format.h"
#include "cache-writer.h"

namespace {

TEST(CacheWriter, RefusesACacheThatWouldReach2GiB) {
#if defined(__SANITIZE_THREAD__)
  // The writer is one thread; 2 GiB in the thread checker's shadow memory
  // would take most of a machine's.
  GTEST_SKIP() << "too large for the thread checker";
#endif
  IconTable table;
  table.add(std::string(size_t{1} << 31, 'a'), {ImageEntry{0, SUFFIX_PNG, 0}});
  NameBuckets buckets = build_name_buckets(table);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(write_file(file, table, buckets, {"d"}).result, WriteResult::too_large);
  fclose(file);
}

TEST(CacheWriter, RefusesMoreDirectoriesThanAnIndexCanName) {
  IconTable table;
  table.add("a", {ImageEntry{0, SUFFIX_PNG, 0}});
  NameBuckets buckets = build_name_buckets(table);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(write_file(file, table, buckets, std::vector<std::string>(65537, "d")).result,
            WriteResult::too_many_directories);
  EXPECT_EQ(ftell(file), 0);
  fclose(file);
}

}  // namespace
