// SPDX-License-Identifier: MIT
// What a check learns of an icon file from its contents, once per file
// however many paths lead to it: what it holds against what its suffix
// says, and then an SVG file's verdict or a PNG or XPM image's size.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "file-content.h"
#include "image-size.h"
#include "unique-fd.h"

struct ExaminedFile {
  FileContent content = FileContent::unknown;
  std::optional<ImageSize> size;           // of a PNG or XPM, as its header states it
  std::optional<std::string> svg_failure;  // why an SVG does not load
};

// Examines the regular file open at fd, at its start, whose status is
// given, as a file of the suffix flag (SUFFIX_PNG, SUFFIX_SVG or
// SUFFIX_XPM): what its first bytes hold and, where that fits the suffix,
// whether an SVG loads (see svg_load_error) or what size a PNG's or XPM's
// header gives. What that takes is read in one read: the header of an
// image, the whole of an SVG file of at most MAX_SVG_FILE_SIZE.
ExaminedFile examine_file(int fd, const struct stat& status, uint32_t suffix_flag);

// The entry name of the directory open at dir_fd opened for reading, with
// its status, when it is a regular file and no link; nothing otherwise,
// with error ELOOP for a link, EINVAL for anything else that is no regular
// file, or the system's reason. Where others than those the theme trusts
// may write the directory, the entry is first opened as a descriptor that
// reads nothing and opened for reading once that shows a regular file, so
// that whatever they put in its place, a device or a FIFO is never opened
// for reading, which could block or have effects. Elsewhere nobody else can
// put anything in its place once the directory read told a regular file,
// and one open, which follows no link and does not block, and a status
// read tell.
UniqueFd open_regular_entry(int dir_fd, const char* name, bool others_may_write,
                            struct stat& status, int& error);

constexpr uint32_t NO_FILE_NUMBER = UINT32_MAX;

// The files that the image paths of a theme lead to, each numbered by its
// identity and the suffix it is named by, and examined once as a file of
// that suffix, by the first path that opens it: a file hard-linked as a.png
// and a.svg is examined as each, whichever path comes first. Safe to use
// from several threads at once: the files are spread over shards by their
// identity, each with a lock of its own, so that threads seldom wait.
class ExaminedFiles {
 public:
  // The number of the file whose status is given, as a file of the suffix
  // flag, the same for every path of that suffix that leads to it.
  uint32_t number_of(const struct stat& status, uint32_t suffix_flag);
  // Examines the file open at fd, whose status is given, as a file of the
  // suffix flag (see examine_file), unless a path has examined it before;
  // its number.
  uint32_t examine(int fd, const struct stat& status, uint32_t suffix_flag);
  // Once every examination has ended: the file of number, or null where no
  // path has examined it.
  const ExaminedFile* examined(uint32_t number) const;

 private:
  struct Slot {
    bool claimed = false;  // a path examines it, or has
    ExaminedFile file;
  };
  struct Identity {
    dev_t device;
    ino_t inode;
    uint32_t suffix_flag;
    bool operator==(const Identity& other) const {
      return device == other.device && inode == other.inode && suffix_flag == other.suffix_flag;
    }
  };
  struct IdentityHash {
    size_t operator()(const Identity& identity) const {
      return (std::hash<ino_t>()(identity.inode) * 31 + std::hash<dev_t>()(identity.device)) * 31 +
             identity.suffix_flag;
    }
  };
  static constexpr uint32_t SHARDS = 64;
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<Identity, uint32_t, IdentityHash> numbers;  // by identity
    std::deque<Slot> slots;  // growing leaves its elements where they are
  };
  // The number and the slot of the file whose status is given, in the
  // shard locked.
  static std::pair<uint32_t, Slot*> slot_in(Shard& shard, uint32_t shard_number,
                                            const Identity& identity);
  Shard& shard_of(const Identity& identity, uint32_t& shard_number);

  Shard shards_[SHARDS];
};

// Where the image paths of one entry of an icon table lead, as the scan of
// a check finds them, by suffix: the number of the regular file, among
// ExaminedFiles, or NO_FILE_NUMBER where a path leads to none. The scan
// examines each file that a path reaches as no link, so that a file left
// unexamined is one that only links lead to.
struct EntryImageFiles {
  uint32_t png = NO_FILE_NUMBER, svg = NO_FILE_NUMBER, xpm = NO_FILE_NUMBER;
  // The file of the suffix flag (SUFFIX_PNG, SUFFIX_SVG or SUFFIX_XPM).
  uint32_t& of(uint32_t suffix_flag);
  uint32_t of(uint32_t suffix_flag) const;
};
