// SPDX-License-Identifier: MIT
#include "theme-lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

// How often a waiting run tries again: short beside a build, long beside a
// system call.
constexpr std::chrono::milliseconds RETRY_PAUSE{10};

}  // namespace

ThemeLock::ThemeLock(const std::string& theme_path, std::chrono::milliseconds patience,
                     const std::function<void()>& told_waiting, const InstallCalls& calls) {
  fd_ = open(theme_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    if (calls.flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      status_ = LockStatus::held;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;  // no locks here: go on without one
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= patience) {
      status_ = LockStatus::timed_out;
      return;
    }
    if (!told && waited >= LOCK_WAIT_TOLD_AFTER) {
      told = true;
      told_waiting();
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

ThemeLock::~ThemeLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) close(fd_);
}
