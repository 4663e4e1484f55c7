// SPDX-License-Identifier: MIT
// The moment a scan begins lies between the changes made before it and the
// changes made after it, on the file system's own clock: whole seconds or
// finer, coarse or fine-grained for files whose times were just looked at.
#include "file-system-clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "scratch-disk.h"
#include "temp-theme.h"

namespace {

// The directory and a file in it changed before the probe was made, the
// file once more after its times were looked at; the probe's making changed
// the directory again. Another file is made after the scan began, and
// changes the directory too.
void expect_scan_start_between_changes(const std::string& base) {
  TempDir dir(base);
  const std::string before = dir / "before", probe = dir / "probe", after = dir / "after";
  write_file(before, "1");
  status_of(before);
  write_file(before, "2");
  const int probe_fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(probe_fd, 0);
  const timespec scan_start = scan_start_time(probe_fd);
  close(probe_fd);
  for (const std::string& changed : {before, dir.path()}) {
    const struct stat status = status_of(changed);
    EXPECT_TRUE(later(scan_start, status.st_mtim)) << changed;
    EXPECT_TRUE(later(scan_start, status.st_ctim)) << changed;
  }
  write_file(after, "3");
  for (const std::string& changed : {after, dir.path()}) {
    const struct stat status = status_of(changed);
    EXPECT_FALSE(later(scan_start, status.st_mtim)) << changed;
    EXPECT_FALSE(later(scan_start, status.st_ctim)) << changed;
  }
}

TEST(FileSystemClock, ScanStartLiesBetweenChangesBeforeAndAfterIt) {
  for (int round = 0; round < 50; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    expect_scan_start_between_changes("");
  }
}

TEST(FileSystemClock, ScanStartOnAFileSystemOfWholeSeconds) {
  ScratchDisk disk(DiskKind::whole_seconds);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of whole seconds: " << disk.why_not();
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    expect_scan_start_between_changes(disk.path());
  }
}

}  // namespace
