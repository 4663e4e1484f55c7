// SPDX-License-Identifier: MIT
// The name hash and the bucket array built from the icon table.
#include <gtest/gtest.h>

#include "cache-format.h"
#include "name-buckets.h"

namespace {

TEST(NameBucketHash, ReadsBytesAsSignedChars) {
  EXPECT_EQ(name_bucket_hash(""), 0u);
  EXPECT_EQ(name_bucket_hash("a"), 97u);
  EXPECT_EQ(name_bucket_hash("ab"), 3105u);
  EXPECT_EQ(name_bucket_hash("\xc3\xa9"), 0xFFFFF846u);
  EXPECT_EQ(name_bucket_hash("\xc3\xa9") % 11, 6u);
}

IconTable table_of(int names) {
  IconTable table;
  for (int i = 0; i < names; i++) table["n" + std::to_string(i)] = {ImageEntry{SUFFIX_PNG, 0}};
  return table;
}

TEST(NameBuckets, CountIsThePrimeAboveAThirdOfTheNames) {
  struct {
    int names;
    uint32_t buckets;
  } cases[] = {{1, 11}, {32, 11}, {33, 19}, {56, 19}};
  for (auto c : cases) {
    IconTable table = table_of(c.names);
    NameBuckets buckets = build_name_buckets(table);
    EXPECT_EQ(buckets.bucket_count, c.buckets) << c.names;
    EXPECT_TRUE(table.empty());
  }
}

TEST(NameBuckets, EveryNameLiesInItsHashBucketOnce) {
  IconTable table = table_of(500);
  table[""] = {ImageEntry{SUFFIX_SVG, 3}};
  NameBuckets buckets = build_name_buckets(table);
  size_t seen = 0;
  for (uint32_t i = 0; i < buckets.bucket_count; i++)
    for (NameNode* node = buckets.chains[i]; node; node = node->next, seen++) {
      EXPECT_EQ(name_bucket_hash(node->name) % buckets.bucket_count, i);
      if (node->name.empty()) {
        EXPECT_EQ(i, 0u);
        EXPECT_EQ(node->entries[0].directory_index, 3u);
      }
    }
  EXPECT_EQ(seen, 501u);
}

}  // namespace
