// SPDX-License-Identifier: MIT
#include "scratch-disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run-tool.h"

namespace {

// Mounts an ext4 file system with 128-byte inodes, which have no room for
// the sub-second parts of times, from an image file.
std::string mount_whole_second_ext4(const std::string& image, const std::string& mount_point) {
  RunResult made = run_command({"truncate", "-s", "16M", image});
  if (made.status == 0)
    made = run_command({"mkfs.ext4", "-q", "-F", "-I", "128", "-O", "^has_journal", image});
  if (made.status != 0) return "cannot make an ext4 image: " + made.err;
  RunResult mounted = run_command({"mount", "-o", "loop", image, mount_point});
  if (mounted.status != 0) return "cannot mount an ext4 image: " + mounted.err;
  return "";
}

}  // namespace

ScratchDisk::ScratchDisk(DiskKind kind) : mount_point_(dir_ / "mount") {
  make_dirs(mount_point_);
  if (geteuid() != 0) {
    why_not_ = "mounting a file system needs root";
    return;
  }
  if (kind == DiskKind::whole_seconds) {
    why_not_ = mount_whole_second_ext4(dir_ / "image", mount_point_);
  } else if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=256k,nr_inodes=20000") != 0) {
    why_not_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
  }
}

ScratchDisk::~ScratchDisk() {
  if (mounted()) umount2(mount_point_.c_str(), MNT_DETACH);
}
