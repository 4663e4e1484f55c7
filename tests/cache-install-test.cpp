// SPDX-License-Identifier: MIT
// The temporary cache file in process: a commit installs it and dates the
// theme by it; every step that fails says what failed, keeps the installed
// cache and leaves on disk what it must; and going away removes only the
// file it created. Faults come in through the system calls the install makes.
#include "cache-install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "example-caches.h"
#include "temp-theme.h"
#include "up-to-date.h"

namespace {

const std::string OLD_CACHE = "old cache";

std::string temporary(const TempTheme& theme) { return theme / ".icon-theme.cache"; }
std::string installed(const TempTheme& theme) { return theme / "icon-theme.cache"; }

// The system's calls with one of them replaced.
InstallCalls calls_with(void (*replace)(InstallCalls&)) {
  InstallCalls calls = system_install_calls();
  replace(calls);
  return calls;
}

void write_bytes(FILE* stream, const std::string& bytes) {
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
}

TEST(TemporaryCache, CommitInstallsTheCacheAndDatesTheThemeByIt) {
  TempTheme theme;
  theme.add("icon-theme.cache", OLD_CACHE);
  set_mtime(theme.path(), 1000000000);
  const ThemeDir dir(theme.path());
  {
    TemporaryCache cache(dir);
    ASSERT_EQ(cache.state(), TemporaryCache::State::ready);
    // Nobody but its owner may open it, so nobody else can hold its lock.
    EXPECT_EQ(status_of(temporary(theme)).st_mode & 0777, 0600u);
    write_bytes(cache.stream(), two_icons_cache());
    InstallResult result = cache.commit(cache.scan_start());
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.cache_replaced);
    EXPECT_EQ(result.messages, Messages{});
  }
  EXPECT_EQ(theme.cache(), two_icons_cache());
  EXPECT_FALSE(path_exists(temporary(theme)));
  EXPECT_LE(mtime_of(theme.path()), mtime_of(installed(theme)));
  EXPECT_EQ(status_of(installed(theme)).st_mode & 0777, 0644u);
  WorkPool pool(1);
  EXPECT_TRUE(cache_is_current(dir, pool));
}

struct Fault {
  const char* step;
  InstallCalls calls;
  std::function<void(const TempTheme&)> before;     // prepares the theme directory
  std::string written;                              // what the build writes
  std::function<void(const TempTheme&)> meanwhile;  // happens between writing and commit
  // The messages, given the temporary and the installed path.
  std::function<Messages(const std::string&, const std::string&)> messages;
  const char* temporary_after;  // its bytes after the object went; null when no file is left
};

// The messages of a write that failed for reason: the stage, then the file.
std::function<Messages(const std::string&, const std::string&)> write_failed(std::string reason) {
  return [reason](const std::string& t, const std::string&) {
    return Messages{"Failed to write cache file: " + reason + "\n",
                    "Could not write " + t + ": " + reason + "\n"};
  };
}

std::vector<Fault> faults() {
  auto nothing = [](const TempTheme&) {};
  const std::string cache = two_icons_cache();
  return {
      {"create", calls_with([](InstallCalls& c) {
         c.openat = [](int, const char*, int, mode_t) {
           errno = EACCES;
           return -1;
         };
       }),
       nothing, "", nothing,
       [](const std::string& t, const std::string&) {
         return Messages{"Failed to open file " + t + " : Permission denied\n"};
       },
       nullptr},
      {"create over a directory that cannot be removed", system_install_calls(),
       [](const TempTheme& theme) { theme.add(".icon-theme.cache/left-behind", "x"); }, "", nothing,
       [](const std::string& t, const std::string&) {
         return Messages{"Failed to open file " + t + " : File exists\n"};
       },
       nullptr},
      {"stream", calls_with([](InstallCalls& c) {
         c.fdopen = [](int, const char*) -> FILE* {
           errno = ENOMEM;
           return nullptr;
         };
       }),
       nothing, "", nothing, write_failed("Cannot allocate memory"), ""},
      {"write", calls_with([](InstallCalls& c) {
         // Every write goes to a device that is always full.
         c.fdopen = [](int fd, const char* mode) {
           close(fd);
           return fdopen(open("/dev/full", O_WRONLY), mode);
         };
       }),
       nothing, cache, nothing, write_failed("No space left on device"), nullptr},
      {"sync", calls_with([](InstallCalls& c) {
         c.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       }),
       nothing, cache, nothing, write_failed("Input/output error"), nullptr},
      {"close", calls_with([](InstallCalls& c) {
         c.fclose = [](FILE* stream) {
           fclose(stream);
           errno = EIO;
           return EOF;
         };
       }),
       nothing, cache, nothing, write_failed("Input/output error"), nullptr},
      {"validate", system_install_calls(), nothing, "not a cache", nothing,
       [](const std::string&, const std::string&) {
         return Messages{"The generated cache was invalid.\n"};
       },
       "not a cache"},
      {"takeover", system_install_calls(), nothing, cache,
       [](const TempTheme& theme) {
         // What a second run does first: take the temporary path over.
         unlink(temporary(theme).c_str());
         theme.add(".icon-theme.cache", "another run's file");
       },
       [](const std::string& t, const std::string&) {
         return Messages{"Another run replaced " + t + " before it could be installed\n"};
       },
       "another run's file"},
      {"rename", calls_with([](InstallCalls& c) {
         c.renameat = [](int, const char*, int, const char*) {
           errno = EXDEV;
           return -1;
         };
       }),
       nothing, cache, nothing,
       [](const std::string& t, const std::string& i) {
         return Messages{"Could not rename " + t + " to " + i + ": Invalid cross-device link\n"};
       },
       nullptr},
  };
}

TEST(TemporaryCache, EachFailedStepSaysWhatFailedAndKeepsTheInstalledCache) {
  for (const Fault& fault : faults()) {
    SCOPED_TRACE(fault.step);
    TempTheme theme;
    theme.add("icon-theme.cache", OLD_CACHE);
    fault.before(theme);
    InstallResult result;
    {
      const ThemeDir dir(theme.path());
      TemporaryCache cache(dir, fault.calls);
      if (cache.stream()) {
        write_bytes(cache.stream(), fault.written);
        fault.meanwhile(theme);
        result = cache.commit(cache.scan_start());
      } else {
        result = cache.failure();
      }
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(result.cache_replaced);
      EXPECT_EQ(result.invalid, std::string(fault.step) == "validate");
      EXPECT_EQ(result.messages, fault.messages(temporary(theme), installed(theme)));
    }
    EXPECT_EQ(theme.cache(), OLD_CACHE);
    if (fault.temporary_after) {
      EXPECT_EQ(read_file(temporary(theme)), fault.temporary_after);
    } else {
      EXPECT_FALSE(std::filesystem::is_regular_file(temporary(theme)));
    }
  }
}

TEST(TemporaryCache, ThemeDirectoryThatCannotBeSyncedIsToldAfterTheRename) {
  TempTheme theme;
  theme.add("icon-theme.cache", OLD_CACHE);
  // Files sync; the directory does not.
  InstallCalls calls = calls_with([](InstallCalls& c) {
    c.fsync = [](int fd) {
      struct stat status;
      if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
      }
      return fsync(fd);
    };
  });
  const ThemeDir dir(theme.path());
  TemporaryCache cache(dir, calls);
  write_bytes(cache.stream(), two_icons_cache());
  InstallResult result = cache.commit(cache.scan_start());
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cache_replaced);
  EXPECT_EQ(result.messages, Messages{"Could not sync the theme directory " + theme.path() +
                                      ": Input/output error\n"});
  EXPECT_EQ(theme.cache(), two_icons_cache());
}

TEST(TemporaryCache, AbandonedFileIsRemovedOnlyWhileItsPathNamesIt) {
  TempTheme theme;
  theme.add("icon-theme.cache", OLD_CACHE);
  const ThemeDir dir(theme.path());
  {
    TemporaryCache cache(dir);
    write_bytes(cache.stream(), two_icons_cache());
  }
  EXPECT_FALSE(path_exists(temporary(theme)));
  {
    TemporaryCache cache(dir);
    unlink(temporary(theme).c_str());
    theme.add(".icon-theme.cache", "another run's file");
  }
  EXPECT_EQ(read_file(temporary(theme)), "another run's file");
  EXPECT_EQ(theme.cache(), OLD_CACHE);
}

// Another run's file that goes between this run's look at it and its
// removal, as when that run installs its cache, leaves the way clear.
TEST(TemporaryCache, AnotherRunsFileInstalledMeanwhileLeavesTheWayClear) {
  TempTheme theme;
  theme.add(".icon-theme.cache", "another run's file");
  InstallCalls calls = calls_with([](InstallCalls& c) {
    c.openat = [](int dir_fd, const char* path, int flags, mode_t mode) {
      if (strcmp(path, ".icon-theme.cache") == 0 && (flags & O_CREAT) == 0)
        renameat(dir_fd, ".icon-theme.cache", dir_fd, "icon-theme.cache");
      return openat(dir_fd, path, flags, mode);
    };
  });
  const ThemeDir dir(theme.path());
  TemporaryCache cache(dir, calls);
  EXPECT_EQ(cache.state(), TemporaryCache::State::ready);
  EXPECT_EQ(theme.cache(), "another run's file");
}

// Runs on one theme take turns on the temporary file: a second run finds it
// busy while the first goes on, waits, says once that it waits when that
// takes long, and gives up after its patience; once the first is done, a
// new one is made at once.
TEST(TemporaryCache, RunsTakeTurnsOnIt) {
  TempTheme theme;
  const ThemeDir dir(theme.path());
  auto first = std::make_unique<TemporaryCache>(dir);
  ASSERT_EQ(first->state(), TemporaryCache::State::ready);
  {
    TemporaryCache second(dir);
    ASSERT_EQ(second.state(), TemporaryCache::State::busy);
    int told = 0;
    LockWait impatient;
    impatient.patience = std::chrono::milliseconds(50);
    impatient.told_waiting = [&] { told++; };
    EXPECT_FALSE(second.wait_for_other_run(impatient));
    EXPECT_EQ(told, 0);  // it gave up before a second had passed

    // As if it had waited long already; the first goes once told.
    LockWait patient;
    patient.told_waiting = [&] {
      told++;
      first.reset();
    };
    patient.start -= LOCK_WAIT_TOLD_AFTER;
    EXPECT_TRUE(second.wait_for_other_run(patient));
    EXPECT_EQ(told, 1);
  }
  TemporaryCache third(dir);
  EXPECT_EQ(third.state(), TemporaryCache::State::ready);
}

}  // namespace
