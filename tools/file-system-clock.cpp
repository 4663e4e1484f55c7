// SPDX-License-Identifier: MIT
#include "file-system-clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr timespec NOW = {0, UTIME_NOW};
// Longer than the coarsest times file systems keep (two seconds).
constexpr std::chrono::seconds PATIENCE{5};
constexpr std::chrono::microseconds FIRST_PAUSE{50}, LONGEST_PAUSE{10000};

// The status-change time that setting the modification time gave the file;
// nothing when its times cannot be set.
std::optional<timespec> touch(int fd, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  struct stat status;
  if (futimens(fd, times) != 0 || fstat(fd, &status) != 0) return std::nullopt;
  return status.st_ctim;
}

timespec real_time() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

timespec stamp_later_than(int fd, const timespec& moment, const timespec& mtime) {
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  auto pause = FIRST_PAUSE;
  for (;;) {
    const std::optional<timespec> stamped = touch(fd, mtime);
    if (!stamped) return real_time();
    if (later(*stamped, moment) || std::chrono::steady_clock::now() >= give_up) return *stamped;
    // The file's times were just looked at: where the kernel stamps such a
    // file finely, the next try already gives a later time; elsewhere the
    // clock moves on at its next tick, or second.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
}

timespec scan_start_time(int probe_fd) {
  // The first touch is not earlier than anything changed so far; the moment
  // after it, later than all of that.
  const std::optional<timespec> now = touch(probe_fd, NOW);
  if (!now) return real_time();
  return stamp_later_than(probe_fd, *now, NOW);
}
