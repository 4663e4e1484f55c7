// SPDX-License-Identifier: MIT
// Runs on one theme take turns: in process, a second lock waits for the
// first, says once that it waits, and gives up after its patience; where
// the file system keeps no locks a run goes on without one. End to end, a
// run waits for another and then builds.
#include "theme-lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "run-tool.h"

namespace {

using std::chrono::milliseconds;

TEST(ThemeLock, ASecondRunWaitsForTheFirstAndSaysSoOnce) {
  TempTheme theme;
  auto first = std::make_unique<ThemeLock>(theme.path(), milliseconds(0), [] {});
  ASSERT_EQ(first->status(), LockStatus::held);
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(1500));
    first.reset();
  });
  int told = 0;
  ThemeLock second(theme.path(), milliseconds(60000), [&] { told++; });
  release.join();
  EXPECT_EQ(second.status(), LockStatus::held);
  EXPECT_EQ(told, 1);
}

TEST(ThemeLock, GivesUpAfterItsPatience) {
  TempTheme theme;
  ThemeLock first(theme.path(), milliseconds(0), [] {});
  int told = 0;
  ThemeLock second(theme.path(), milliseconds(200), [&] { told++; });
  EXPECT_EQ(second.status(), LockStatus::timed_out);
  EXPECT_EQ(told, 0);  // it gave up before a second had passed
}

TEST(ThemeLock, WithoutLocksARunGoesOn) {
  TempTheme theme;
  InstallCalls no_locks = system_install_calls();
  no_locks.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  ThemeLock held(theme.path(), milliseconds(0), [] {});
  ThemeLock refused(
      theme.path(), milliseconds(60000), [] {}, no_locks);
  EXPECT_EQ(refused.status(), LockStatus::unavailable);
  ThemeLock missing(theme / "no-such-directory", milliseconds(60000), [] {});
  EXPECT_EQ(missing.status(), LockStatus::unavailable);
}

TEST(ThemeLock, TheToolWaitsForAnotherRunThenBuilds) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  const int fd = open(theme.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const std::string err = theme.parent() / "err";
  const pid_t run = start_process({VEREZOVIVURAVOD_BINARY, theme.path()}, err);
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
  close(fd);
  EXPECT_EQ(wait_for(run), 0);
  EXPECT_EQ(read_file(err),
            tool_message("Waiting for another run on " + theme.path() + " to finish\n") + CREATED);
}

}  // namespace
