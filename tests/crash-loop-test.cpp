// SPDX-License-Identifier: MIT
// Builds killed at random moments, and builds that race each other: the
// installed cache is only ever the old one or a complete new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "cache-validator.h"
#include "images.h"
#include "run-tool.h"
#include "theme-pipeline.h"
#include "unique-fd.h"

namespace {

using Clock = std::chrono::steady_clock;

// A theme whose build takes long enough, with image data, to be caught in
// every stage; and the cache that it had before it grew.
struct RaceTheme {
  TempTheme theme;
  std::string old_cache, new_cache;
  std::vector<std::string> arguments{VEREZOVIVURAVOD_BINARY, "--force", "--include-image-data"};

  RaceTheme() {
    theme.add("16x16/apps/first.png", png_image(16, 16, true));
    old_cache = build();
    for (int i = 0; i < 300; i++)
      theme.add(std::to_string(16 + i % 4 * 8) + "x/apps/icon-" + std::to_string(i) + ".png",
                png_image(16 + i % 4 * 8, 16, i % 2, i));
    arguments.push_back(theme.path());
    new_cache = build();
  }
  std::string build() const { return ::build(theme, {"--include-image-data"}); }
  void install_old_cache() const { write_file(theme / "icon-theme.cache", old_cache); }
};

TEST(CrashLoop, KilledBuildsLeaveTheOldCacheOrTheNewOne) {
  RaceTheme race;
  ASSERT_TRUE(verify_cache_bytes(reinterpret_cast<const unsigned char*>(race.new_cache.data()),
                                 race.new_cache.size()));
  const std::string err = race.theme.parent() / "err";
  std::chrono::microseconds build_time = std::chrono::hours(1);
  for (int i = 0; i < 3; i++) {
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(wait_for(start_process(race.arguments, err)), 0);
    build_time = std::min(build_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                          Clock::now() - start));
  }

  const int trials = count_from_environment("VEREZOVIVURAVOD_CRASH_TRIALS", 200);
  std::mt19937 random(12345);
  // Over the whole build, so that some runs also end on their own.
  std::uniform_int_distribution<long> moment(0, build_time.count());
  std::map<std::string, int> outcomes;
  for (int trial = 0; trial < trials; trial++) {
    race.install_old_cache();
    pid_t pid = start_process(race.arguments, err);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    const bool killed = wait_for(pid) == 128 + SIGKILL;
    const std::string cache = race.theme.cache();
    const bool old = cache == race.old_cache;
    ASSERT_TRUE(old || cache == race.new_cache) << "trial " << trial << ": " << cache.size() << " bytes";
    outcomes[std::string(killed ? "killed" : "finished") + (old ? ", old cache" : ", new cache")]++;
  }
  std::cout << trials << " trials, build time " << build_time.count() << " us:\n";
  for (const auto& [outcome, count] : outcomes) std::cout << "  " << outcome << ": " << count << "\n";

  // Whatever the kills left behind, the next build goes through.
  race.install_old_cache();
  EXPECT_EQ(race.build(), race.new_cache);
}

// Two runs at once on one theme take turns: both end with status 0 and the
// complete new cache is installed. Forced, the second builds again after the
// first; as a package hook runs them, the second finds the first's cache
// current.
TEST(CrashLoop, TwoRunsAtOnceTakeTurns) {
  RaceTheme race;
  const std::string err[2] = {race.theme.parent() / "err0", race.theme.parent() / "err1"};
  const int trials = count_from_environment("VEREZOVIVURAVOD_RACE_TRIALS", 40);
  std::vector<std::string> unforced = race.arguments;
  unforced.erase(std::find(unforced.begin(), unforced.end(), "--force"));
  std::map<std::string, int> outcomes;
  for (int trial = 0; trial < trials; trial++) {
    const bool forced = trial % 2 == 0;
    race.install_old_cache();
    set_mtime(race.theme / "icon-theme.cache", 946684800);  // out of date
    const std::vector<std::string>& arguments = forced ? race.arguments : unforced;
    pid_t first = start_process(arguments, err[0]);
    pid_t second = start_process(arguments, err[1]);
    int statuses[2] = {wait_for(first), wait_for(second)};
    ASSERT_EQ(race.theme.cache(), race.new_cache) << "trial " << trial;
    // Taking turns leaves nothing behind that would keep the directory.
    ASSERT_FALSE(path_exists(race.theme / ".icon-theme.cache")) << "trial " << trial;
    std::string outcome = forced ? "forced:" : "unforced:";
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(statuses[i], 0) << "trial " << trial << ": " << read_file(err[i]);
      std::string message = read_file(err[i]);
      outcome += " \"" + message.substr(0, message.find('\n')) + "\"";
    }
    outcomes[outcome]++;
  }
  std::cout << trials << " trials of two runs at once:\n";
  for (const auto& [outcome, count] : outcomes) std::cout << "  " << count << " x " << outcome << "\n";
}

// A run that finds another run's temporary file, locked as that run holds
// it, waits, says so once, and builds when the other is done.
TEST(CrashLoop, ARunWaitsForAnotherThenBuilds) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  UniqueFd other(open((theme / ".icon-theme.cache").c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &lock), 0);
  const std::string err = theme.parent() / "err";
  const pid_t run = start_process({VEREZOVIVURAVOD_BINARY, theme.path()}, err);
  const std::string waiting =
      tool_message("Waiting for another run on " + theme.path() + " to finish\n");
  // However long the machine takes to start it; a run that never waits
  // fails below.
  for (int tries = 0; tries < 6000 && read_file(err).empty(); tries++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(err), waiting);
  EXPECT_FALSE(path_exists(theme / "icon-theme.cache"));
  other.reset();
  EXPECT_EQ(wait_for(run), 0);
  EXPECT_EQ(read_file(err), waiting + CREATED);
}

// Among several themes, a run that waits for another says so as soon as the
// themes before it have reported, and no later theme reports before it.
TEST(CrashLoop, AWaitAmongSeveralThemesIsToldInItsPlace) {
  TempTheme first, locked, last;
  for (const TempTheme* theme : {&first, &locked, &last}) theme->add("16x16/apps/a.png");
  UniqueFd other(open((locked / ".icon-theme.cache").c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &lock), 0);
  const std::string err = first.parent() / "err";
  const pid_t run = start_process(
      {VEREZOVIVURAVOD_BINARY, "-j", "8", first.path(), locked.path(), last.path()}, err);
  const std::string told = tool_message("Cache file created successfully.\n", first.path()) +
                           tool_message("Waiting for another run on " + locked.path() +
                                            " to finish\n",
                                        locked.path());
  for (int tries = 0; tries < 6000 && read_file(err).size() < told.size(); tries++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(err), told);
  EXPECT_FALSE(path_exists(locked / "icon-theme.cache"));
  other.reset();
  EXPECT_EQ(wait_for(run), 0);
  EXPECT_EQ(read_file(err), told + tool_message("Cache file created successfully.\n", locked.path()) +
                                tool_message("Cache file created successfully.\n", last.path()));
}

// Themes of one call behind one that waits for another run are built
// meanwhile, more of them than are in flight at once, and still report
// after it, in their order.
TEST(CrashLoop, ThemesBehindOneThatWaitsAreBuiltMeanwhile) {
  TempTheme locked;
  locked.add("16x16/apps/a.png");
  std::vector<std::unique_ptr<TempTheme>> behind;
  for (size_t i = 0; i < 2 * THEMES_IN_FLIGHT; i++) {
    behind.push_back(std::make_unique<TempTheme>());
    behind.back()->add("16x16/apps/a.png");
  }
  UniqueFd other(open((locked / ".icon-theme.cache").c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &lock), 0);
  std::vector<std::string> arguments = {VEREZOVIVURAVOD_BINARY, "-j", "8", locked.path()};
  for (const auto& theme : behind) arguments.push_back(theme->path());
  const std::string err = locked.parent() / "err";
  const pid_t run = start_process(arguments, err);
  // However long the machine takes; a call that waits for the locked theme
  // before it starts the last never builds it while the lock is held.
  const std::string last = *behind.back() / "icon-theme.cache";
  std::string told = tool_message("Waiting for another run on " + locked.path() + " to finish\n",
                                  locked.path());
  for (int tries = 0; tries < 6000 && (!path_exists(last) || read_file(err) != told); tries++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(path_exists(last));
  EXPECT_FALSE(path_exists(locked / "icon-theme.cache"));
  EXPECT_EQ(read_file(err), told);
  other.reset();
  EXPECT_EQ(wait_for(run), 0);
  told += tool_message("Cache file created successfully.\n", locked.path());
  for (const auto& theme : behind)
    told += tool_message("Cache file created successfully.\n", theme->path());
  EXPECT_EQ(read_file(err), told);
}

}  // namespace
