// Walks an icon theme's directory tree into the icon table and the
// directory list of one run.
#pragma once

#include <gdk-pixbuf/gdk-pixdata.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache-format.h"

struct ImageEntry;

// The pixel data of one image file, shared by every path that leads to it.
struct PixelRecord {
  GdkPixdata pixdata{};  // pixel_data points into stream
  // The serialised pixdata, pixdata.length bytes, as the cache holds it.
  std::unique_ptr<guint8[]> stream;
  bool has_pixdata = false;
  uint32_t block_offset = 0;  // where the writer placed the pixel data block
  int64_t block_size = 0;     // bytes of the pixel data block
  // The entry that writes the block: the first that asks for its size.
  const ImageEntry* block_writer = nullptr;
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
  uint32_t block_offset = 0;  // where the writer placed the meta data block
  // Bytes of the meta data block: -1 until the writer computes it for the
  // first entry that asks, which then writes the block.
  int64_t block_size = -1;
  const ImageEntry* block_writer = nullptr;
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

// Gives the heap's free memory back to the system when it goes. The heap
// keeps what a dropped scan freed, and with image data that is as much as
// the cache that is then mapped for validation.
struct HeapRelease {
  ~HeapRelease();
};

// What one scan of a theme leaves behind.
struct ThemeScan {
  HeapRelease heap_release;  // first, so that it goes after every other member
  bool index_only = true;  // no pixel data is loaded
  IconTable icon_table;
  // Directory paths relative to the theme root; a path's position is its
  // directory index.
  std::vector<std::string> directory_list;
  RecordsByPath<PixelRecord> pixel_records_by_path;
  RecordsByPath<IconMetadata> icon_metadata_by_path;
  // The records themselves, which entries and the tables above refer to.
  std::deque<PixelRecord> pixel_records;
  std::deque<IconMetadata> icon_metadata;
};

// Scans every directory below theme_path (used as given, it may be relative).
// Directories that cannot be read and entries that cannot be examined are
// skipped silently; files directly in the theme root are never recorded.
// .icon files are always read; images only unless index_only.
ThemeScan walk_theme_dir(const std::string& theme_path, bool index_only);

// The file-kind flag of a file name, tested in the order .png, .svg, .xpm,
// .icon; 0 for a name with none of these suffixes.
uint32_t suffix_flag(std::string_view name);

// dir and name joined by one "/", as g_build_filename joins two elements.
std::string join_path(std::string_view dir, std::string_view name);
