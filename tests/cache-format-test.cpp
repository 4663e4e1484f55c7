// SPDX-License-Identifier: MIT
// The bytes of the written file: layout, string sharing, order.
#include <gtest/gtest.h>

#include "cache-reader.h"
#include "example-caches.h"
#include "run-tool.h"

namespace {

TEST(CacheFormat, TwoIconsInOneDirectory) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  theme.add("16x16/apps/b.svg");
  ASSERT_EQ(two_icons_cache().size(), 136u);
  EXPECT_EQ(build(theme), two_icons_cache());
}

TEST(CacheFormat, NamesOfOneBucketShareItsChain) {
  // 33 names give 19 buckets; names in one bucket are chained, the name that
  // sorts last first, and every chain ends in 0xFFFFFFFF.
  TempTheme theme;
  for (int i = 0; i < 33; i++) theme.add("d/icon" + std::to_string(i) + ".png");
  std::string bytes = build(theme);
  CacheContents cache = read_cache(bytes);
  EXPECT_EQ(cache.bucket_count, 19u);
  EXPECT_EQ(cache.icons.size(), 33u);
  int chained = 0;
  for (uint32_t bucket = 0; bucket < 19; bucket++) {
    std::string previous;
    for (uint32_t node = card32_at(bytes, 16 + 4 * bucket); node != 0xFFFFFFFF;
         node = card32_at(bytes, node)) {
      std::string name = string_at(bytes, card32_at(bytes, node + 4));
      if (!previous.empty()) {
        EXPECT_GT(previous, name);
        chained++;
      }
      previous = name;
    }
  }
  EXPECT_GT(chained, 0);

  TempTheme small;
  for (int i = 0; i < 32; i++) small.add("d/icon" + std::to_string(i) + ".png");
  EXPECT_EQ(read_cache(build(small)).bucket_count, 11u);
}

TEST(CacheFormat, EveryStringIsStoredOnce) {
  // The directory path "apps" equals an icon name: the directory list
  // refers to the node's copy and stores none of its own.
  TempTheme theme;
  theme.add("apps/apps.png");
  theme.add("other/apps.svg");
  std::string bytes = build(theme);
  uint32_t directory_list = card32_at(bytes, 8);
  ASSERT_EQ(card32_at(bytes, directory_list), 2u);
  uint32_t apps_path = card32_at(bytes, directory_list + 4);
  EXPECT_LT(apps_path, directory_list);
  EXPECT_EQ(string_at(bytes, apps_path), "apps");
  // Only "other" follows the list.
  EXPECT_EQ(card32_at(bytes, directory_list + 8), directory_list + 12);
  EXPECT_EQ(bytes.size(), directory_list + 12 + 8);
}

TEST(CacheFormat, SameTreeGivesTheSameBytes) {
  // Two themes with the same names, created in opposite orders.
  TempTheme first, second;
  std::vector<std::string> files;
  for (int size : {16, 22, 24, 32, 48})
    for (int i = 0; i < 40; i++)
      files.push_back(std::to_string(size) + "x" + std::to_string(size) + "/apps/icon-" +
                      std::to_string(i * 7919 % 1000) + (i % 3 ? ".png" : ".svg"));
  for (const std::string& file : files) first.add(file);
  for (auto it = files.rbegin(); it != files.rend(); ++it) second.add(*it);
  std::string bytes = build(first);
  EXPECT_EQ(build(second), bytes);
  EXPECT_EQ(build(first), bytes);
}

}  // namespace
