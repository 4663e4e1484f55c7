// SPDX-License-Identifier: MIT
// The in-memory form of the cache's name hash table.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "icon-table.h"

// One distinct icon name in its bucket's chain.
struct NameNode {
  uint32_t name;               // its number in the icon table
  uint32_t record_offset = 0;  // where the writer placed the node
};

struct NameBuckets {
  uint32_t bucket_count = 0;
  // Every chain, bucket after bucket, each in the order of the file.
  std::vector<NameNode> nodes;
  // Where each bucket's chain begins in nodes, and one past the last.
  std::vector<uint32_t> chain_starts;
};

// h = h * 31 + c over the name's bytes, each read as a signed char.
uint32_t name_bucket_hash(std::string_view name);

// Puts every name of icon_table in its bucket's chain. Within a chain names
// run in descending byte order, as if each were put in front of the chain
// in ascending order: the same tree gives the same file on every run.
NameBuckets build_name_buckets(const IconTable& icon_table);
