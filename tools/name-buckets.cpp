// SPDX-License-Identifier: MIT
#include "name-buckets.h"

#include <glib.h>

#include <algorithm>
#include <utility>

uint32_t name_bucket_hash(std::string_view name) {
  uint32_t hash = 0;
  for (char byte : name)
    hash = hash * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
  return hash;
}

NameBuckets build_name_buckets(IconTable& icon_table) {
  NameBuckets buckets;
  buckets.bucket_count = g_spaced_primes_closest(static_cast<guint>(icon_table.size() / 3));
  buckets.chains.assign(buckets.bucket_count, nullptr);
  buckets.nodes.reserve(icon_table.size());
  while (!icon_table.empty()) {
    auto pair = icon_table.extract(icon_table.begin());
    buckets.nodes.push_back({nullptr, std::move(pair.key()), std::move(pair.mapped()), 0});
  }
  std::sort(buckets.nodes.begin(), buckets.nodes.end(),
            [](const NameNode& a, const NameNode& b) { return a.name < b.name; });
  for (NameNode& node : buckets.nodes) {
    NameNode*& head = buckets.chains[name_bucket_hash(node.name) % buckets.bucket_count];
    node.next = head;
    head = &node;
  }
  return buckets;
}
