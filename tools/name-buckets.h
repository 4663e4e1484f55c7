// SPDX-License-Identifier: MIT
// The in-memory form of the cache's name hash table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "icon-table.h"

// One distinct icon name, with its entries taken over from the icon table.
struct NameNode {
  NameNode* next = nullptr;  // next node of the same bucket
  std::string name;
  EntryList entries;
  uint32_t record_offset = 0;  // where the writer placed the node
};

struct NameBuckets {
  uint32_t bucket_count = 0;
  std::vector<NameNode*> chains;  // head of each bucket's chain, or null
  std::vector<NameNode> nodes;    // storage of every node
};

// h = h * 31 + c over the name's bytes, each read as a signed char.
uint32_t name_bucket_hash(std::string_view name);

// Moves every entry of icon_table into buckets, leaving the table empty.
// Names are visited in ascending byte order and each is put in front of its
// bucket's chain, so every chain runs in descending byte order: the same tree
// gives the same file on every run.
NameBuckets build_name_buckets(IconTable& icon_table);
