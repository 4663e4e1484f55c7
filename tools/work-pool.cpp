// SPDX-License-Identifier: MIT
#include "work-pool.h"

#include <sched.h>

#include <algorithm>

namespace {

constexpr size_t BACKLOG_BEFORE_A_THREAD = 3;

}  // namespace

unsigned available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkPool::WorkPool(unsigned threads, uint32_t shuffle_seed)
    : max_threads_(std::max(1u, threads)), shuffled_(shuffle_seed != 0), shuffle_(shuffle_seed) {}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  unfinished_++;
  // The caller's thread is one of the pool's: until it waits, it will take
  // one of the tasks itself. A thread costs more to start than a few small
  // tasks take, so one starts only when several wait that no thread takes.
  const size_t takers = idle_ + (caller_waits_ ? 0 : 1);
  if (tasks_.size() > takers + BACKLOG_BEFORE_A_THREAD && started_ + 1 < max_threads_) {
    // Made without the lock, which every thread takes for each task: making
    // a thread takes as long as many tasks.
    started_++;
    lock.unlock();
    std::thread worker([this] { work(); });
    lock.lock();
    workers_.push_back(std::move(worker));
  } else if (idle_ > 0) {
    lock.unlock();
    work_ready_.notify_one();
  }
}

// Runs the latest task, without the lock; false when there is none.
bool WorkPool::run_one(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  if (shuffled_) std::swap(tasks_.back(), tasks_[shuffle_() % tasks_.size()]);
  std::function<void()> task = std::move(tasks_.back());
  tasks_.pop_back();
  lock.unlock();
  task();
  // What the task holds (a directory to close, its names to free) goes
  // before the lock is taken again, so that no thread waits for that.
  task = nullptr;
  lock.lock();
  if (--unfinished_ == 0) work_ready_.notify_all();
  return true;
}

void WorkPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (run_one(lock)) continue;
    if (stopping_) return;
    idle_++;
    work_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    idle_--;
  }
}

void WorkPool::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  caller_waits_ = true;
  while (unfinished_ > 0) {
    if (run_one(lock)) continue;
    idle_++;
    work_ready_.wait(lock, [this] { return unfinished_ == 0 || !tasks_.empty(); });
    idle_--;
  }
  caller_waits_ = false;
}
