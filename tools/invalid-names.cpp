// SPDX-License-Identifier: MIT
#include "invalid-names.h"

#include <algorithm>

#include "cache-format.h"
#include "messages.h"
#include "paths.h"

namespace {

// Long strings are cut.
std::string quoted(std::string_view text) {
  // The cut counts raw bytes, before escaping: 81 bytes show the first 80 and then the dots.
  constexpr size_t SHOWN = 80;
  return "\"" + escaped(text.substr(0, SHOWN)) + (text.size() > SHOWN ? "\"..." : "\"");
}

// The first file of a name's entry: the suffix of the first of its kinds.
const char* image_suffix(const ImageEntry& entry) {
  // An entry with both the PNG and XPM flags gives .png; .xpm is the fallback and is not tested
  // for.
  return entry.suffix_flags & SUFFIX_PNG   ? ".png"
         : entry.suffix_flags & SUFFIX_SVG ? ".svg"
                                           : ".xpm";
}

// Records a finding only where name_fault objects, so callers can hand over names untested.
struct Collector {
  Findings findings;
  void add(const char* kind, std::string_view text, const std::string& path, bool any_text) {
    if (const char* fault = name_fault(text, any_text))
      findings.push_back({path, true, std::string(kind) + " " + quoted(text) + " " + fault});
  }
};

// Reports per entry, not per name: a bad name found in three directories gives three findings,
// each with the path of its own file.
void check_name(Collector& collector, const std::string& theme_path, const IconTable& table,
                uint32_t name, const std::vector<std::string>& directory_list) {
  const std::string text(table.names[name]);
  const bool name_holds = !name_fault(text);
  for (uint32_t i = 0; i < table.entry_count(name); i++) {
    const ImageEntry& entry = table.entries_of(name)[i];
    const std::string file =
        join_path(join_path(theme_path, directory_list.at(entry.directory_index)), text);
    if (!name_holds) collector.add("icon name", text, file + image_suffix(entry), false);
    const IconMetadata* metadata = table.records_of(entry).icon_metadata;
    if (!metadata) continue;
    // A language tag is held to the byte rules of icon names, while a display name may be any text
    // and is tested for length only.
    for (const DisplayName& pair : metadata->display_names) {
      collector.add("language tag", pair.language, file + ".icon", false);
      collector.add("display name", pair.name, file + ".icon", true);
    }
  }
}

// The directory indices that stay, renumbered in their order; NO_DIRECTORY
// for those that go.
constexpr uint32_t NO_DIRECTORY = UINT32_MAX;
// Shrinks the list in place and returns a map from old index to new. With the second of three
// paths invalid, the map is 0, NO_DIRECTORY, 1 and the list keeps two paths.
std::vector<uint32_t> kept_directories(std::vector<std::string>& directory_list) {
  std::vector<uint32_t> renumbered(directory_list.size(), NO_DIRECTORY);
  std::vector<std::string> kept;
  for (size_t i = 0; i < directory_list.size(); i++) {
    if (name_fault(directory_list[i])) continue;
    renumbered[i] = static_cast<uint32_t>(kept.size());
    kept.push_back(std::move(directory_list[i]));
  }
  directory_list = std::move(kept);
  return renumbered;
}

// The table without the names that a cache cannot hold and without the
// entries of the directories that go; the names' bytes stay where they are.
IconTable kept_icons(IconTable& table, const std::vector<uint32_t>& renumbered) {
  IconTable kept;
  kept.arenas = std::move(table.arenas);
  // The entries of name n run from first_entry[n] up to first_entry[n + 1], so the array starts
  // with 0 and stays one longer than names.
  kept.first_entry.push_back(0);
  for (uint32_t name = 0; name < table.size(); name++) {
    if (name_fault(table.names[name])) continue;
    for (uint32_t i = 0; i < table.entry_count(name); i++) {
      const ImageEntry& found = table.entries_of(name)[i];
      if (renumbered[found.directory_index] == NO_DIRECTORY) continue;
      if (found.has_records) {
        // The position is the index the entry is about to get, so this must come before the entry
        // is pushed.
        kept.record_positions.push_back(static_cast<uint32_t>(kept.entries.size()));
        kept.records.push_back(table.records_of(found));
      }
      ImageEntry entry = found;
      entry.directory_index = renumbered[found.directory_index];
      kept.entries.push_back(entry);
    }
    // The last element is where the previous name's entries ended; an equal size means this name
    // added none, and it is not listed.
    if (kept.entries.size() == kept.first_entry.back()) continue;  // none of its directories stay
    kept.names.push_back(table.names[name]);
    kept.first_entry.push_back(static_cast<uint32_t>(kept.entries.size()));
  }
  return kept;
}

// Drops single pairs, in either of whose halves name_fault finds something; the others keep their
// order.
void drop_invalid_display_names(IconMetadata& metadata) {
  auto& names = metadata.display_names;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const DisplayName& pair) {
                               return name_fault(pair.language) || name_fault(pair.name, true);
                             }),
              names.end());
}

}  // namespace

// Null means the text can be stored, which includes an empty one. The length limit holds for any
// text; the byte rules are skipped when any_text is set.
const char* name_fault(std::string_view text, bool any_text) {
  if (text.size() > MAX_STRING_LENGTH) return "is 1,024 bytes or longer";
  if (any_text) return nullptr;
  // As unsigned char, bytes from 0x80 up are 128 to 255, not negative.
  for (unsigned char c : text)
    if (const char* fault = name_byte_fault(c)) return fault;
  return nullptr;
}

// Findings come in table order, directories first; both callers sort them before use.
Findings invalid_names(const std::string& theme_path, const IconTable& table,
                       const std::vector<std::string>& directory_list) {
  Collector collector;
  for (const std::string& path : directory_list)
    collector.add("directory path", path, join_path(theme_path, path), false);
  for (uint32_t name = 0; name < table.size(); name++)
    check_name(collector, theme_path, table, name, directory_list);
  return collector.findings;
}

std::vector<std::string> explain_invalid_names(const std::string& theme_path,
                                               const IconTable& table,
                                               const std::vector<std::string>& directory_list) {
  Findings findings = invalid_names(theme_path, table, directory_list);
  // The theme may have changed since the build scanned it.
  if (findings.empty())
    return {format_message(_("No name in the theme %s explains it"), theme_path.c_str())};
  // Sorted before the cut below, so the lines shown are the first in sorted order.
  sort_findings(findings);
  std::vector<std::string> lines = {
      format_message(_("Names in the theme %s that a cache cannot hold:"), theme_path.c_str())};
  const size_t shown = std::min(findings.size(), MAX_EXPLAINED_NAMES);
  for (size_t i = 0; i < shown; i++) lines.push_back(finding_line(findings[i]));
  if (findings.size() > shown)
    lines.push_back("... and " + std::to_string(findings.size() - shown) + " more");
  return lines;
}

Findings leave_out_invalid_names(const std::string& theme_path, ThemeScan& scan) {
  // With too many directories the scan is left as it is and nothing is reported.
  if (scan.directory_list.size() > MAX_DIRECTORIES) return {};
  // Must run before the scan is changed: it needs the invalid names still present and directory
  // indices that match the full list.
  Findings left_out = invalid_names(theme_path, scan.icon_table, scan.directory_list);
  if (left_out.empty()) return left_out;
  // From here until the table is rebuilt on the next line, the entries' indices still refer to the
  // old list.
  const std::vector<uint32_t> renumbered = kept_directories(scan.directory_list);
  scan.icon_table = kept_icons(scan.icon_table, renumbered);
  for (IconMetadata& metadata : scan.icon_metadata) drop_invalid_display_names(metadata);
  for (Finding& finding : left_out) {
    finding.error = false;
    finding.text += "; the cache leaves it out";
  }
  sort_findings(left_out);
  return left_out;
}
