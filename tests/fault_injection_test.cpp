// Builds that the system lets down: a full or read-only disk, failing
// fdopen, fsync and fclose, a temporary path that cannot be cleared. Each
// says what failed, exits 1 and leaves the installed cache as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cache-validator.h"
#include "temp-theme.h"

namespace {

const std::string PREFIX = "verezovivuravod: ";
const std::string OLD_CACHE = "old cache";

void add_icons(const TempTheme& theme, int count) {
  for (int i = 0; i < count; i++) theme.add("d/icon-" + std::to_string(i) + ".png");
}

TEST(FaultInjection, FailingCallsOnTheTemporaryFile) {
  struct {
    const char* call;
    std::string err;
    bool temporary_stays;
  } cases[] = {
      {"fdopen", PREFIX + "Failed to write cache file: Cannot allocate memory\n", true},
      {"fsync", PREFIX + "Failed to write cache file: Input/output error\n", false},
      {"fclose", PREFIX + "Failed to write cache file: Input/output error\n", false},
  };
  for (const auto& c : cases) {
    TempTheme theme;
    add_icons(theme, 3);
    theme.add("icon-theme.cache", OLD_CACHE);
    RunOptions options;
    // The sanitizers' runtime, where there is one, need not come first.
    options.environment = {std::string("LD_PRELOAD=") + FAULT_SHIM,
                           std::string("FAULT_SHIM_FAIL=") + c.call,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    RunResult run = run_tool({"--force", theme.path()}, options);
    EXPECT_EQ(run.status, 1) << c.call;
    EXPECT_EQ(run.err, c.err) << c.call;
    EXPECT_TRUE(theme.cache() == OLD_CACHE) << c.call;
    EXPECT_EQ(path_exists(theme / ".icon-theme.cache"), c.temporary_stays) << c.call;
    if (c.temporary_stays) {
      EXPECT_EQ(read_file(theme / ".icon-theme.cache"), "") << c.call;
    }
  }
}

TEST(FaultInjection, TemporaryPathThatCannotBeCleared) {
  TempTheme theme;
  add_icons(theme, 1);
  theme.add("icon-theme.cache", OLD_CACHE);
  theme.add(".icon-theme.cache/left-behind", "x");  // remove() fails on a non-empty directory
  RunResult run = run_tool({"--force", theme.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            PREFIX + "Failed to open file " + (theme / ".icon-theme.cache") + " : File exists\n");
  EXPECT_TRUE(theme.cache() == OLD_CACHE);
  EXPECT_EQ(read_file(theme / ".icon-theme.cache/left-behind"), "x");
}

// A theme on a small file system of its own, unmounted afterwards.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=256k,nr_inodes=20000") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << strerror(errno);
    mounted_ = true;
    make_dirs(theme_);
    write_file(theme_ + "/index.theme", "[Icon Theme]\n");
    write_file(theme_ + "/icon-theme.cache", OLD_CACHE);
  }
  void TearDown() override {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  void add_icons(int count) {
    for (int i = 0; i < count; i++) write_file(theme_ + "/d/icon-" + std::to_string(i) + ".png");
  }
  void fill_disk() {
    int fd = open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    static const char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
  }
  TempDir dir_;
  std::string theme_ = dir_ / "theme";
  bool mounted_ = false;
};

TEST_F(SmallDisk, FullWhileWriting) {
  // The names alone outgrow the disk while the hash table is written.
  add_icons(8000);
  RunResult large = run_tool({"--force", theme_});
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.err, PREFIX + "Failed to write hash table\n");
  EXPECT_TRUE(read_file(theme_ + "/icon-theme.cache") == OLD_CACHE);
  EXPECT_FALSE(path_exists(theme_ + "/.icon-theme.cache"));

  // On a disk already full, a small cache waits in the stream's buffer and
  // fails at the flush.
  std::error_code error;
  std::filesystem::remove_all(theme_ + "/d", error);
  add_icons(1);
  fill_disk();
  RunResult small = run_tool({"--force", theme_});
  EXPECT_EQ(small.status, 1);
  EXPECT_EQ(small.err, PREFIX + "Failed to write cache file: No space left on device\n");
  EXPECT_TRUE(read_file(theme_ + "/icon-theme.cache") == OLD_CACHE);
  EXPECT_FALSE(path_exists(theme_ + "/.icon-theme.cache"));
}

TEST_F(SmallDisk, ReadOnly) {
  add_icons(1);
  ASSERT_EQ(mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << strerror(errno);
  RunResult run = run_tool({"--force", theme_});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, PREFIX + "Failed to open file " + theme_ +
                         "/.icon-theme.cache : Read-only file system\n");
  EXPECT_TRUE(read_file(theme_ + "/icon-theme.cache") == OLD_CACHE);
}

}  // namespace
