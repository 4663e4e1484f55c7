// SPDX-License-Identifier: MIT
// File systems of their own for the tests that need one, mounted where the
// tests may mount (as root).
#pragma once

#include <string>

#include "temp-theme.h"

enum class DiskKind {
  small_tmpfs,    // 256 KiB, soon full
  whole_seconds,  // ext4 on a loop device, which keeps times in whole seconds only
};

// A file system of the kind, mounted on a temporary directory for as long as
// the object lives.
class ScratchDisk {
 public:
  explicit ScratchDisk(DiskKind kind);
  ~ScratchDisk();
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;

  bool mounted() const { return why_not_.empty(); }
  // Why it could not be mounted, for the message of a test that skips.
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return mount_point_; }

 private:
  TempDir dir_;
  std::string mount_point_, why_not_;
};
