// SPDX-License-Identifier: MIT
// Runs on one theme take turns: each holds an advisory lock on the theme
// directory from before it checks whether the cache is current until its
// install is done. A second run waits for the first, then finds the cache
// the first installed, usually current.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "cache-install.h"

// How long a run waits for another run on the same theme before it gives up.
constexpr std::chrono::seconds LOCK_PATIENCE{300};
// How long it waits before it says that it waits.
constexpr std::chrono::seconds LOCK_WAIT_TOLD_AFTER{1};

enum class LockStatus {
  held,
  // The file system keeps no locks, or the directory cannot be opened: the
  // run goes on without one, as runs did before they took turns.
  unavailable,
  timed_out,  // another run held the lock for all of the patience
};

class ThemeLock {
 public:
  // Takes the lock on the directory at theme_path, waiting at most patience
  // for another run to release it; calls told_waiting once if it waits
  // longer than LOCK_WAIT_TOLD_AFTER.
  ThemeLock(const std::string& theme_path, std::chrono::milliseconds patience,
            const std::function<void()>& told_waiting,
            const InstallCalls& calls = system_install_calls());
  // Releases the lock.
  ~ThemeLock();
  ThemeLock(const ThemeLock&) = delete;
  ThemeLock& operator=(const ThemeLock&) = delete;

  LockStatus status() const { return status_; }

 private:
  int fd_ = -1;
  LockStatus status_ = LockStatus::unavailable;
};
