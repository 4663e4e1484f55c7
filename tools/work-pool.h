// SPDX-License-Identifier: MIT
// Tasks run on a few threads, the caller's among them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// The threads a run may use when nothing says otherwise: the processors the
// process may run on.
unsigned available_processors();

// A pool of up to `threads` threads that run submitted tasks; tasks may
// submit more. With one thread nothing is started: wait() runs every task on
// the caller's thread. Further threads start only while tasks pile up that
// no idle thread takes, so that a small theme pays for none.
class WorkPool {
 public:
  // With a shuffle seed other than 0, waiting tasks are taken in an order
  // drawn from it, so that tests can show the results do not depend on it.
  explicit WorkPool(unsigned threads, uint32_t shuffle_seed = 0);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void submit(std::function<void()> task);
  // Runs tasks on the caller's thread too, until every task submitted so
  // far, and every task they submit, has finished.
  void wait();

 private:
  void work();
  bool run_one(std::unique_lock<std::mutex>& lock);

  const unsigned max_threads_;
  const bool shuffled_;
  std::minstd_rand shuffle_;
  std::mutex mutex_;
  std::condition_variable work_ready_;        // a task waits, or none is left
  std::vector<std::function<void()>> tasks_;  // the latest first out
  size_t unfinished_ = 0;                     // submitted and not yet finished
  unsigned idle_ = 0;                         // threads waiting for a task, the caller's among them
  bool caller_waits_ = false;                 // the caller is in wait()
  bool stopping_ = false;
  unsigned started_ = 0;  // threads made or being made, the caller's not counted
  std::vector<std::thread> workers_;
};
