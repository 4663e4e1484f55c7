// SPDX-License-Identifier: MIT
#include "name-interner.h"

#include <functional>

NameInterner::NameInterner() : shards_(SHARDS) {}

uint32_t NameInterner::intern(std::string_view name) {
  const size_t hash = std::hash<std::string_view>()(name);
  Shard& shard = shards_[(hash >> 32 ^ hash) % SHARDS];
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.numbers.find(name);
  if (found != shard.numbers.end()) return found->second;
  const uint32_t number = count_++;
  shard.numbers.emplace(shard.arena.store(name), number);
  return number;
}

void NameInterner::move_into(IconTable& table) {
  table.names.assign(count_.load(), std::string_view());
  for (Shard& shard : shards_) {
    for (const auto& [name, number] : shard.numbers) table.names[number] = name;
    std::unordered_map<std::string_view, uint32_t>().swap(shard.numbers);
    table.arenas.push_back(std::move(shard.arena));
  }
}
