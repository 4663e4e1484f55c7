// SPDX-License-Identifier: MIT
// The pool the scan runs on: every task runs once, tasks may hand out more,
// and one thread means the caller's thread alone.
#include "work-pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A tree of tasks: each hands out `fanout` more, down to `depth`.
void spread(WorkPool& pool, std::atomic<int>& ran, int depth, int fanout) {
  ran++;
  if (depth == 0) return;
  for (int i = 0; i < fanout; i++)
    pool.submit([&pool, &ran, depth, fanout] { spread(pool, ran, depth - 1, fanout); });
}

TEST(WorkPool, EveryTaskRunsOnceWhateverTheThreadsAndOrder) {
  for (unsigned threads : {1u, 2u, 8u}) {
    for (uint32_t seed : {0u, 7u}) {
      WorkPool pool(threads, seed);
      std::atomic<int> ran{0};
      pool.submit([&] { spread(pool, ran, 5, 6); });
      pool.wait();
      EXPECT_EQ(ran, 1 + 6 + 36 + 216 + 1296 + 7776) << threads << " threads, seed " << seed;
      // The pool serves a second round as it did the first.
      pool.submit([&] { ran = -1; });
      pool.wait();
      EXPECT_EQ(ran, -1);
    }
  }
}

TEST(WorkPool, OneThreadIsTheCallersAlone) {
  WorkPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  std::function<void(int)> task = [&](int depth) {
    if (std::this_thread::get_id() != caller) elsewhere++;
    if (depth > 0) pool.submit([&task, depth] { task(depth - 1); });
    if (depth > 0) pool.submit([&task, depth] { task(depth - 1); });
  };
  pool.submit([&] { task(10); });
  pool.wait();
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
