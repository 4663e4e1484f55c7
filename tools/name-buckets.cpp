// SPDX-License-Identifier: MIT
#include "name-buckets.h"

#include <glib.h>

#include <algorithm>

// Groups icon names into hash chains with a counting sort. It counts the names of each bucket,
// sums the counts into start positions, places the names and then sorts each chain. All chains
// share one array, whose nodes hold a name's number in the icon table, not its text.
uint32_t name_bucket_hash(std::string_view name) {
  uint32_t hash = 0;
  for (char byte : name)
    hash = hash * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
  return hash;
}

NameBuckets build_name_buckets(const IconTable& icon_table) {
  NameBuckets buckets;
  const uint32_t count = static_cast<uint32_t>(icon_table.size());
  // GLib's smallest spaced prime is 11, so an empty table still has buckets and the modulo below
  // never divides by zero.
  buckets.bucket_count = g_spaced_primes_closest(count / 3);
  std::vector<uint32_t> bucket_of(count);
  buckets.chain_starts.assign(buckets.bucket_count + 1, 0);
  for (uint32_t name = 0; name < count; name++) {
    bucket_of[name] = name_bucket_hash(icon_table.names[name]) % buckets.bucket_count;
    buckets.chain_starts[bucket_of[name] + 1]++;
  }
  // Counts of 2, 0 and 1 stand here as 0, 2, 0, 1 and become the starts 0, 2, 2, 3.
  for (uint32_t i = 0; i < buckets.bucket_count; i++)
    buckets.chain_starts[i + 1] += buckets.chain_starts[i];
  std::vector<uint32_t> next = buckets.chain_starts;
  buckets.nodes.resize(count);
  for (uint32_t name = 0; name < count; name++) buckets.nodes[next[bucket_of[name]]++].name = name;
  for (uint32_t i = 0; i < buckets.bucket_count; i++)
    std::sort(buckets.nodes.begin() + buckets.chain_starts[i],
              buckets.nodes.begin() + buckets.chain_starts[i + 1],
              [&](const NameNode& a, const NameNode& b) {
                return icon_table.names[a.name] > icon_table.names[b.name];
              });
  return buckets;
}
