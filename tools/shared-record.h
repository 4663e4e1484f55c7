// Sharing one record between the paths that lead to one file.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <string>

#include "link-target.h"
#include "theme-scanner.h"

// Where a conflict between linked files is reported from.
struct ConflictSite {
  const char* code_line;
  const char* code_function;
};

// Writes an error-level message as GLib would, then ends the run with the
// status of every other failure rather than with GLib's trap.
inline GLogWriterOutput write_and_exit(GLogLevelFlags level, const GLogField* fields,
                                       gsize field_count, gpointer) {
  g_log_writer_standard_streams(level, fields, field_count, nullptr);
  exit(1);
}

[[noreturn]] inline void report_link_conflict(const std::string& path, const std::string& target,
                                              const ConflictSite& site) {
  g_log_set_writer_func(write_and_exit, nullptr, nullptr);
  g_log_structured_standard(nullptr, G_LOG_LEVEL_ERROR, "tools/verezovivuravod", site.code_line,
                            site.code_function,
                            "different idatas found for symlinked '%s' and '%s'\n", path.c_str(),
                            target.c_str());
  abort();  // not reached: the writer ends the run
}

// The record of the file at path: the one stored under path or under the
// end of its link chain, which is then stored under both; otherwise the one
// create gives (none when it gives null). Two different records for a link
// and its target end the run.
template <class Record, class Create>
Record* share_record(RecordsByPath<Record>& by_path, const std::string& path, Create create,
                     const ConflictSite& site) {
  auto lookup = [&](const std::string& key) -> Record* {
    auto found = by_path.find(key);
    return found == by_path.end() ? nullptr : found->second;
  };
  Record* path_record = lookup(path);
  std::optional<std::string> target = resolve_link_target(path);
  if (!target) {
    if (path_record) return path_record;
    Record* created = create();
    if (created) by_path.emplace(path, created);
    return created;
  }
  clean_path(*target);
  Record* target_record = lookup(*target);
  if (path_record && target_record && path_record != target_record)
    report_link_conflict(path, *target, site);
  Record* record = path_record ? path_record : target_record ? target_record : create();
  if (record) {
    by_path.emplace(path, record);
    by_path.emplace(*target, record);
  }
  return record;
}
