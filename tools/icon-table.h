// SPDX-License-Identifier: MIT
// What one scan of a theme records, shared by the scanner, the name buckets
// and the writer: the icon table, the directory list, and the pixel and
// metadata records that linked files share.
#pragma once

#include <gdk-pixbuf/gdk-pixdata.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
  // The serialised pixdata, pixdata.length bytes, as the cache holds it.
  std::unique_ptr<guint8[]> stream;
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

// One icon base name found in one directory. Which entry writes a shared
// block is kept in the block's record, so that the many entries of a theme
// stay small.
struct ImageEntry {
  uint32_t suffix_flags = 0;     // OR of SUFFIX_* of the files of this name here
  uint32_t directory_index = 0;  // position of the directory in directory_list
  PixelRecord* pixel_record = nullptr;
  IconMetadata* icon_metadata = nullptr;
};

// A name's entries, head first: the directory whose scan ended last leads.
using EntryList = std::vector<ImageEntry>;

// Icon name to the directories that hold it.
using IconTable = std::unordered_map<std::string, EntryList>;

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

// Gives the heap's free memory back to the system when it goes. The heap
// keeps what a dropped scan freed, and with image data that is as much as
// the cache that is then mapped for validation.
struct HeapRelease {
  ~HeapRelease();
};

// What one scan of a theme leaves behind.
struct ThemeScan {
  HeapRelease heap_release;  // first, so that it goes after every other member
  bool index_only = true;    // no pixel data is loaded
  IconTable icon_table;
  // Directory paths relative to the theme root; a path's position is its
  // directory index.
  std::vector<std::string> directory_list;
  RecordsByPath<PixelRecord> pixel_records_by_path;
  RecordsByPath<IconMetadata> icon_metadata_by_path;
  // The records themselves, which entries and the tables above refer to.
  std::deque<PixelRecord> pixel_records;
  std::deque<IconMetadata> icon_metadata;
  // The first conflict between linked files; the scan stops there.
  std::optional<LinkConflict> conflict;
};
