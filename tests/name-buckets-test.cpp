// SPDX-License-Identifier: MIT
// The name hash and the bucket array built from the icon table.
#include "name-buckets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cache-format.h"

namespace {

// Each step multiplies by 31 and adds the next byte: "ab" gives 97 * 31 + 98 = 3105. As signed
// chars the bytes c3 a9 are -61 and -87, so the sum is -1978, which wraps to 0xFFFFF846; the
// remainder is taken of that unsigned value.
TEST(NameBucketHash, ReadsBytesAsSignedChars) {
  EXPECT_EQ(name_bucket_hash(""), 0u);
  EXPECT_EQ(name_bucket_hash("a"), 97u);
  EXPECT_EQ(name_bucket_hash("ab"), 3105u);
  EXPECT_EQ(name_bucket_hash("\xc3\xa9"), 0xFFFFF846u);
  EXPECT_EQ(name_bucket_hash("\xc3\xa9") % 11, 6u);
}

IconTable table_of(int names) {
  IconTable table;
  for (int i = 0; i < names; i++)
    table.add("n" + std::to_string(i), {ImageEntry{0, SUFFIX_PNG, 0}});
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
  }
}

TEST(NameBuckets, EveryNameLiesInItsHashBucketOnceInDescendingOrder) {
  IconTable table = table_of(500);
  table.add("", {ImageEntry{3, SUFFIX_SVG, 0}});
  NameBuckets buckets = build_name_buckets(table);
  std::vector<bool> seen(table.size());
  for (uint32_t i = 0; i < buckets.bucket_count; i++) {
    // Chain i ends where chain i + 1 starts, so chain_starts holds one entry more than there are
    // buckets.
    for (uint32_t k = buckets.chain_starts[i]; k < buckets.chain_starts[i + 1]; k++) {
      const uint32_t name = buckets.nodes[k].name;
      EXPECT_FALSE(seen[name]);
      seen[name] = true;
      EXPECT_EQ(name_bucket_hash(table.names[name]) % buckets.bucket_count, i);
      if (k > buckets.chain_starts[i]) {
        EXPECT_GT(table.names[buckets.nodes[k - 1].name], table.names[name]);
      }
      // The empty name hashes to 0, which is bucket 0 for any count.
      if (table.names[name].empty()) {
        EXPECT_EQ(i, 0u);
      }
    }
  }
  // With no name seen twice, 500 numbered names and the empty one make 501 only if none is
  // missing.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 501);
}

}  // namespace
