// SPDX-License-Identifier: MIT
// Numbers the distinct icon names that the threads of a scan find, storing
// each name once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "icon-table.h"

class NameInterner {
 public:
  NameInterner();
  // The number of name, the same for every thread that asks. Numbers are
  // dense and follow the order of first asking, which differs from run to
  // run: nothing that is written may depend on them.
  uint32_t intern(std::string_view name);
  // Moves the names into table, by number, and forgets them.
  void move_into(IconTable& table);

 private:
  // Names are spread over shards by hash, so that threads seldom wait for
  // each other.
  static constexpr size_t SHARDS = 64;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string_view, uint32_t> numbers;
    StringArena arena;
  };
  std::vector<Shard> shards_;
  std::atomic<uint32_t> count_{0};
};
