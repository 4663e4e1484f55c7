// SPDX-License-Identifier: MIT
// Numbers the distinct icon names that the threads of a scan find, storing
// each name once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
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
  static constexpr uint32_t NO_NAME = UINT32_MAX;
  // A name's place in the open table of its shard, its hash kept beside it:
  // most lookups of a large theme meet one slot, and compare no bytes but
  // those of the name they find.
  struct Slot {
    size_t hash = 0;
    std::string_view name;
    uint32_t number = NO_NAME;
  };
  struct Shard {
    std::mutex mutex;
    std::vector<Slot> slots;  // a power of two of them, at most half used
    size_t used = 0;
    StringArena arena;
  };
  static void grow(Shard& shard);
  std::vector<Shard> shards_;
  std::atomic<uint32_t> count_{0};
};
