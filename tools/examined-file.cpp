// SPDX-License-Identifier: MIT
#include "examined-file.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cache-format.h"
#include "svg-file.h"
#include "theme-dir.h"

namespace {

// Reads as much of an icon file as its suffix calls for and keeps one result per device, inode and
// suffix flag. open_regular_entry yields a descriptor and status, which are what
// ExaminedFiles::examine takes; it claims a slot under its shard's lock and runs examine_file
// after releasing it. Results are read through examined, which takes no lock and so must wait
// until the examining threads are done.
constexpr const char* SVG_TOO_LARGE_TEXT = "it is larger than 16 MiB, more than any icon needs";

// Retries after a signal, so a negative result is a real failure with errno set. A short count is
// passed on as it is.
ssize_t read_some(int fd, char* buffer, size_t size) {
  ssize_t got;
  while ((got = read(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  return got;
}

// Reads into bytes from its size on until the file ends, while it holds at
// most limit bytes; errno EFBIG when it holds more.
bool read_rest(int fd, std::string& bytes, size_t limit) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read_some(fd, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    // Tested before appending, so bytes never outgrows limit. A file of exactly limit bytes
    // passes, as the next read returns 0.
    if (bytes.size() + size_t(got) > limit) {
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, size_t(got));
  }
}

// Why the SVG file open at fd, whose first bytes are read, does not load;
// read holds all of it when it was read to its end.
std::optional<std::string> svg_verdict(int fd, std::string& read, bool whole) {
  // For a status size of 1000, 1001 bytes are asked for: getting 1000 means the end was reached,
  // getting all 1001 means the file grew and the rest must be read before loading.
  if (!whole && !read_rest(fd, read, MAX_SVG_FILE_SIZE))
    return errno == EFBIG ? SVG_TOO_LARGE_TEXT : std::string(g_strerror(errno));
  return svg_load_error(read);
}

}  // namespace

ExaminedFile examine_file(int fd, const struct stat& status, uint32_t suffix_flag) {
  ExaminedFile examined;
  // A negative size would turn into a huge unsigned one, hence the clamp.
  const uint64_t size = uint64_t(std::max<off_t>(status.st_size, 0));
  const bool svg = suffix_flag == SUFFIX_SVG;
  if (svg && size > MAX_SVG_FILE_SIZE) {
    // Its first bytes alone tell whether it is SVG at all.
    char head[CONTENT_HEAD_SIZE];
    const ssize_t got = read_some(fd, head, sizeof head);
    if (got < 0) return examined;
    examined.content = content_of(std::string_view(head, size_t(got)));
    // A PNG named as SVG is thus reported for its content, not for its size.
    if (content_fits_suffix(examined.content, suffix_flag))
      examined.svg_failure = SVG_TOO_LARGE_TEXT;
    return examined;
  }
  // One byte beyond the size the status gives shows that the file has grown.
  const size_t wanted =
      svg ? size_t(size) + 1 : std::max(CONTENT_HEAD_SIZE, image_header_size(suffix_flag));
  std::string bytes(wanted, '\0');
  const ssize_t got = read_some(fd, &bytes[0], wanted);
  // On a failed read the content stays unknown, with neither a size nor an SVG failure set.
  if (got < 0) return examined;
  bytes.resize(size_t(got));
  examined.content = content_of(std::string_view(bytes).substr(0, CONTENT_HEAD_SIZE));
  if (!content_fits_suffix(examined.content, suffix_flag)) return examined;
  if (svg)
    examined.svg_failure = svg_verdict(fd, bytes, size_t(got) < wanted);
  else
    examined.size = image_size_of(bytes, suffix_flag);
  return examined;
}

UniqueFd open_regular_entry(int dir_fd, const char* name, bool others_may_write,
                            struct stat& status, int& error) {
  UniqueFd fd;
  if (others_may_write) {
    const UniqueFd found(openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!found || fstat(found.get(), &status) != 0) {
      error = errno;
      return UniqueFd();
    }
    // With O_PATH, O_NOFOLLOW opens the link itself instead of failing, so the mode has to tell.
    // In the other branch the open fails by itself.
    if (S_ISLNK(status.st_mode)) {
      error = ELOOP;
      return UniqueFd();
    }
    fd = reopen_regular_file(found.get(), error);
    if (!fd) return fd;
  } else {
    fd.reset(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      error = errno;
      return fd;
    }
  }
  // Replaces the status taken through the O_PATH descriptor with that of the descriptor the caller
  // will read.
  if (fstat(fd.get(), &status) != 0) {
    error = errno;
    return UniqueFd();
  }
  if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
    return UniqueFd();
  }
  return fd;
}

// A number packs slot index and shard: index 2 in shard 5 gives 2 * 64 + 5 = 133, which examined
// splits again into 133 % 64 = 5 and 133 / 64 = 2.
std::pair<uint32_t, ExaminedFiles::Slot*> ExaminedFiles::slot_in(Shard& shard,
                                                                 uint32_t shard_number,
                                                                 const Identity& identity) {
  // An identity already present keeps its index. A new one gets the current slot count, so numbers
  // and slots must grow together.
  const auto [found, is_new] = shard.numbers.emplace(identity, uint32_t(shard.slots.size()));
  if (is_new) shard.slots.emplace_back();
  return {found->second * SHARDS + shard_number, &shard.slots[found->second]};
}

ExaminedFiles::Shard& ExaminedFiles::shard_of(const Identity& identity, uint32_t& shard_number) {
  shard_number = uint32_t(IdentityHash()(identity) % SHARDS);
  return shards_[shard_number];
}

// May create a slot that nobody has claimed; examined returns null for it until examine claims it.
uint32_t ExaminedFiles::number_of(const struct stat& status, uint32_t suffix_flag) {
  const Identity identity{status.st_dev, status.st_ino, suffix_flag};
  uint32_t shard_number;
  Shard& shard = shard_of(identity, shard_number);
  std::lock_guard<std::mutex> lock(shard.mutex);
  return slot_in(shard, shard_number, identity).first;
}

uint32_t ExaminedFiles::examine(int fd, const struct stat& status, uint32_t suffix_flag) {
  const Identity identity{status.st_dev, status.st_ino, suffix_flag};
  uint32_t shard_number;
  Shard& shard = shard_of(identity, shard_number);
  std::pair<uint32_t, Slot*> slot;
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    slot = slot_in(shard, shard_number, identity);
    // The claiming thread may still be reading the file, so only the number can be relied on here.
    if (slot.second->claimed) return slot.first;
    slot.second->claimed = true;
  }
  // Needs no lock: the claim leaves this thread as the slot's one writer, and the deque keeps the
  // slot in place while others add to it.
  slot.second->file = examine_file(fd, status, suffix_flag);
  return slot.first;
}

const ExaminedFile* ExaminedFiles::examined(uint32_t number) const {
  if (number == NO_FILE_NUMBER) return nullptr;
  const Shard& shard = shards_[number % SHARDS];
  const uint32_t at = number / SHARDS;
  return at < shard.slots.size() && shard.slots[at].claimed ? &shard.slots[at].file : nullptr;
}

uint32_t& EntryImageFiles::of(uint32_t suffix_flag) {
  return suffix_flag == SUFFIX_PNG ? png : suffix_flag == SUFFIX_SVG ? svg : xpm;
}

uint32_t EntryImageFiles::of(uint32_t suffix_flag) const {
  return const_cast<EntryImageFiles&>(*this).of(suffix_flag);
}
