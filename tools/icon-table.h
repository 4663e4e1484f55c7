// SPDX-License-Identifier: MIT
// What one scan of a theme records, shared by the scanner, the name buckets
// and the writer: the icon table, the directory list, and the pixel and
// metadata records that linked files share. Built for themes of millions of
// files: each name is stored once, and an entry takes 4 bytes.
#pragma once

#include <gdk-pixbuf/gdk-pixdata.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "examined-file.h"
#include "findings.h"
#include "image-libraries.h"

struct ImageEntry;

// The writer's bookkeeping of a block that several entries may share: the
// first entry that claims it writes it, every other one refers back to it.
// The scan leaves these as they are made.
struct SharedBlock {
  const ImageEntry* writer = nullptr;  // the entry that claimed the block
  int64_t size = 0;                    // bytes of the block, fixed when claimed
  uint32_t offset = 0;                 // where the block starts; 0 until written
};

// The pixel data of one image file, shared by every path that leads to it.
struct PixelRecord {
  GdkPixdata pixdata{};  // pixel_data points into stream
  // The serialised pixdata, pixdata.length bytes, as the cache holds it;
  // records of paths that lead to one file through other paths than links
  // share it.
  std::shared_ptr<guint8[]> stream;
  bool has_pixdata = false;
  SharedBlock block;
};

struct AttachPoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct DisplayName {
  std::string language;
  std::string name;
};

// The parsed contents of one .icon file, shared like a PixelRecord.
struct IconMetadata {
  bool has_text_rect = false;
  int32_t text_rect[4] = {};  // x0, y0, x1, y1
  std::vector<AttachPoint> attach_points;
  std::vector<DisplayName> display_names;  // in key order
  SharedBlock block;
};

// The records an entry refers to; most entries have none.
struct EntryRecords {
  PixelRecord* pixel_record = nullptr;
  IconMetadata* icon_metadata = nullptr;
};

// One icon base name found in one directory.
struct ImageEntry {
  // Position of the directory in directory_list. A cache tells at most
  // 65,536 directories apart, and a theme with more is refused before any
  // entry is written: 16 bits are enough for every index that is written.
  uint32_t directory_index : 16;
  uint32_t suffix_flags : 4;  // OR of SUFFIX_* of the files of this name here
  uint32_t has_records : 1;   // it refers to a pixel record or metadata
};

// Strings that live as long as the table: copied into large blocks, each
// followed by a NUL.
class StringArena {
 public:
  std::string_view store(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, capacity_ = 0;
};

// Icon name to the directories that hold it. Names are numbered from 0; the
// entries of a name lie together, head first: the directory whose scan
// ended last leads.
struct IconTable {
  std::vector<StringArena> arenas;      // where the names' bytes live
  std::vector<std::string_view> names;  // by name number
  std::vector<uint32_t> first_entry;    // by name number, and one past the last
  std::vector<ImageEntry> entries;
  // The records of the entries that have them, by the entries' positions,
  // in ascending order.
  std::vector<uint32_t> record_positions;
  std::vector<EntryRecords> records;

  size_t size() const { return names.size(); }
  bool empty() const { return names.empty(); }
  const ImageEntry* entries_of(uint32_t name) const { return entries.data() + first_entry[name]; }
  uint32_t entry_count(uint32_t name) const { return first_entry[name + 1] - first_entry[name]; }
  const EntryRecords& records_of(const ImageEntry& entry) const;

  // For tables made by hand: adds a name that is not in the table yet, with
  // its entries in list order and the records of each (none when records is
  // shorter).
  void add(std::string_view name, const std::vector<ImageEntry>& name_entries,
           const std::vector<EntryRecords>& name_records = {});
};

// File path to the record it shares with every path to the same file.
template <class Record>
using RecordsByPath = std::unordered_map<std::string, Record*>;

// A link and its target whose records differ: the scan cannot tell which
// data the cache should hold for them, so the build stops.
struct LinkConflict {
  std::string path;    // the file as the scan reached it
  std::string target;  // the cleaned end of its link chain
  // Where the conflict is logged from; the log's readers know these values.
  const char* code_line;
  const char* code_function;
};

// A directory of the theme, or an entry of one, that could not be read for
// another reason than that nothing is there: a cache built without it could
// lose icons.
struct UnreadablePath {
  std::string path;
  int error;  // the system's reason
};

// Scans of fewer entries free too little to give back: each release asks
// the system to drop pages of every thread's heap, and each such call
// interrupts every processor the run's threads are on, which for a system's
// small themes in one call cost a tenth of the run.
constexpr size_t LARGE_SCAN_ENTRIES = 65536;

// Gives the heap's free memory back to the system when it goes, after a
// large scan. The heap keeps what a dropped scan freed, and with image data
// that is as much as the cache that is then mapped for validation.
struct HeapRelease {
  bool large = false;
  ~HeapRelease();
};

// What one scan of a theme leaves behind.
struct ThemeScan {
  HeapRelease heap_release;  // first, so that it goes after every other member
  IconTable icon_table;
  // Directory paths relative to the theme root; a path's position is its
  // directory index.
  std::vector<std::string> directory_list;
  // The records themselves, which entries refer to.
  std::deque<PixelRecord> pixel_records;
  std::deque<IconMetadata> icon_metadata;
  // The first conflict between linked files; the scan stops there.
  std::optional<LinkConflict> conflict;
  bool pixel_data_too_large = false;  // image loading stopped at the scan's limit
  // Why the image libraries could not be opened to load pixel data; no cache
  // may be built from a scan that has it.
  std::optional<ImageLibrariesFailure> image_libraries_failure;
  // The first, by path, of what could not be read; no cache may be built
  // from a scan that has one.
  std::optional<UnreadablePath> unreadable;
  bool too_many_directory_paths = false;  // the walk stopped at its limit
  bool too_many_entries = false;          // the walk stopped at its limit of names
  Findings findings;                  // of a check, in no order
  // Of a check, by entry of icon_table: where its image paths lead; and the
  // files they lead to, examined where the scan met them as no link.
  std::vector<EntryImageFiles> image_files;
  std::unique_ptr<ExaminedFiles> examined_files;
};
