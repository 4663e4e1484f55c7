// SPDX-License-Identifier: MIT
// The numbering of icon names that the scan's threads share: each distinct
// name gets one number, whichever thread asks first, and the numbers are
// dense.
#include "name-interner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NameInterner, EachNameHasOneNumberWhateverThreadAsks) {
  // Enough names for every shard's table to grow several times, and names
  // that differ in one byte, the empty name and a name with a NUL among them.
  std::vector<std::string> names = {"", std::string("a\0b", 3), "a"};
  for (int i = 0; i < 20000; i++) names.push_back("icon-" + std::to_string(i));
  NameInterner interner;
  std::vector<std::vector<uint32_t>> numbers(4, std::vector<uint32_t>(names.size()));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < numbers.size(); t++)
    threads.emplace_back([&, t] {
      // Each thread starts at its own name, and asks for every name twice.
      for (int round = 0; round < 2; round++)
        for (size_t i = 0; i < names.size(); i++) {
          const size_t at = (i + t * 5003) % names.size();
          numbers[t][at] = interner.intern(names[at]);
        }
    });
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 1; t < numbers.size(); t++) EXPECT_EQ(numbers[t], numbers[0]);
  IconTable table;
  interner.move_into(table);
  ASSERT_EQ(table.names.size(), names.size());
  for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(table.names[numbers[0][i]], names[i]);
}

}  // namespace
