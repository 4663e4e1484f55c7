// SPDX-License-Identifier: MIT
#include "icon-table.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t ARENA_BLOCK_SIZE = 64 * 1024;

}  // namespace

std::string_view StringArena::store(std::string_view text) {
  // Both counters start at 0, so the first call always allocates, even for empty text. Capacity
  // goes 1024, 3072, 7168 and so on up to 65536, and a longer string gets a block of its exact
  // size. Older blocks stay put, which keeps earlier views valid.
  if (capacity_ - used_ < text.size() + 1) {
    // Blocks grow, so that the many arenas of a scan start small.
    capacity_ = std::max(std::min(ARENA_BLOCK_SIZE, 2 * capacity_ + 1024), text.size() + 1);
    blocks_.emplace_back(new char[capacity_]);
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  used_ += text.size() + 1;
  return std::string_view(at, text.size());
}

const EntryRecords& IconTable::records_of(const ImageEntry& entry) const {
  static const EntryRecords none;
  if (!entry.has_records) return none;
  // The address gives the position, so entry must be an element of entries, not a copy.
  const uint32_t position = static_cast<uint32_t>(&entry - entries.data());
  auto found = std::lower_bound(record_positions.begin(), record_positions.end(), position);
  return records[found - record_positions.begin()];
}

void IconTable::add(std::string_view name, const std::vector<ImageEntry>& name_entries,
                    const std::vector<EntryRecords>& name_records) {
  if (arenas.empty()) arenas.emplace_back();
  // The leading 0 lets names with 2 and 1 entries give 0, 2, 3.
  if (first_entry.empty()) first_entry.push_back(0);
  names.push_back(arenas.back().store(name));
  for (size_t i = 0; i < name_entries.size(); i++) {
    ImageEntry entry = name_entries[i];
    const EntryRecords found = i < name_records.size() ? name_records[i] : EntryRecords{};
    // Overrides the caller's flag, as records_of searches without checking for a miss.
    entry.has_records = found.pixel_record || found.icon_metadata;
    if (entry.has_records) {
      // Taken before the entry is pushed, so the size is its position.
      record_positions.push_back(static_cast<uint32_t>(entries.size()));
      records.push_back(found);
    }
    entries.push_back(entry);
  }
  first_entry.push_back(static_cast<uint32_t>(entries.size()));
}

HeapRelease::~HeapRelease() {
  if (large) malloc_trim(0);
}
