// SPDX-License-Identifier: MIT
// Sharing one record between the paths that lead to one file.
#pragma once

#include <optional>
#include <string>

#include "icon-table.h"

// The record of the file at path, whose link chain ends at target (cleaned;
// none when path is no link): the one stored under path or under target,
// which is then stored under both; otherwise the one create gives (none
// when it gives null). Two different records for a link and its target are
// a conflict: it is told in conflict, with the code line and function it is
// logged with, and the result is null.
template <class Record, class Create>
Record* share_record(RecordsByPath<Record>& by_path, const std::string& path,
                     const std::optional<std::string>& target, Create create,
                     const char* code_line, const char* code_function,
                     std::optional<LinkConflict>& conflict) {
  auto lookup = [&](const std::string& key) -> Record* {
    auto found = by_path.find(key);
    return found == by_path.end() ? nullptr : found->second;
  };
  Record* path_record = lookup(path);
  if (!target) {
    if (path_record) return path_record;
    Record* created = create();
    if (created) by_path.emplace(path, created);
    return created;
  }
  Record* target_record = lookup(*target);
  if (path_record && target_record && path_record != target_record) {
    conflict = LinkConflict{path, *target, code_line, code_function};
    return nullptr;
  }
  Record* record = path_record ? path_record : target_record ? target_record : create();
  if (record) {
    by_path.emplace(path, record);
    by_path.emplace(*target, record);
  }
  return record;
}
