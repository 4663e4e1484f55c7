// SPDX-License-Identifier: MIT
#include "name-interner.h"

#include <algorithm>
#include <functional>

namespace {

// The bits of a hash that choose a slot, apart from those that chose the
// shard.
size_t slot_bits(size_t hash) { return hash >> 6; }

}  // namespace

// Gives each distinct name one number across threads. The hash picks a shard, and under that
// shard's lock a linear probe finds the name or stores it with the next number of a counter that
// all shards share. move_into then hands names and arenas to the table; it takes no lock, so no
// intern may run beside it.
NameInterner::NameInterner() : shards_(SHARDS) {}

void NameInterner::grow(Shard& shard) {
  // Sizes run 64, 128, 256 and so on, which lets size - 1 serve as the mask.
  std::vector<Slot> old(std::max<size_t>(64, 2 * shard.slots.size()));
  old.swap(shard.slots);
  const size_t mask = shard.slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.number == NO_NAME) continue;
    size_t i = slot_bits(slot.hash) & mask;
    while (shard.slots[i].number != NO_NAME) i = (i + 1) & mask;
    shard.slots[i] = slot;
  }
}

uint32_t NameInterner::intern(std::string_view name) {
  const size_t hash = std::hash<std::string_view>()(name);
  Shard& shard = shards_[(hash >> 32 ^ hash) % SHARDS];
  std::lock_guard<std::mutex> lock(shard.mutex);
  // A table at most half full has an empty slot to end each probe: with 32 of 64 slots used, the
  // next call grows it to 128.
  if (2 * (shard.used + 1) > shard.slots.size()) grow(shard);
  const size_t mask = shard.slots.size() - 1;
  for (size_t i = slot_bits(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = shard.slots[i];
    if (slot.number == NO_NAME) {
      slot = {hash, shard.arena.store(name), count_++};
      shard.used++;
      return slot.number;
    }
    if (slot.hash == hash && slot.name == name) return slot.number;
  }
}

void NameInterner::move_into(IconTable& table) {
  table.names.assign(count_.load(), std::string_view());
  for (Shard& shard : shards_) {
    for (const Slot& slot : shard.slots)
      if (slot.number != NO_NAME) table.names[slot.number] = slot.name;
    std::vector<Slot>().swap(shard.slots);
    shard.used = 0;
    // The table's names view text stored in this arena, so it goes along with them.
    table.arenas.push_back(std::move(shard.arena));
  }
}
