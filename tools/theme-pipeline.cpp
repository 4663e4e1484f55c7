// SPDX-License-Identifier: MIT
#include "theme-pipeline.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "theme-dir.h"
#include "up-to-date.h"

namespace {

// A theme directory as the system knows it, whatever path names it.
struct DirectoryKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryKey& other) const {
    return device == other.device && inode == other.inode;
  }
};

struct Slot {
  std::thread thread;
  bool told = false;                 // its directory is known, or it has none
  std::optional<DirectoryKey> key;   // none when the theme was not opened
  bool done = false;
  bool joined = false;
  ThemeRun run;
  std::deque<std::string> notices;  // not yet passed on
};

class Pipeline {
 public:
  Pipeline(const std::vector<std::string>& paths, const RunSettings& settings)
      : paths_(paths), settings_(settings), slots_(paths.size()) {}

  void run(size_t in_flight, const ThemeOutput& output) {
    // Under the sanitizers, whose allocators take every malloc, the C
    // library's allocator is set up by its first malloc_trim, which two
    // themes' threads would otherwise race to make. Elsewhere this one
    // finds little to give back.
    malloc_trim(0);
    for (size_t head = 0; head < paths_.size(); head++) {
      pass_on(head, in_flight, output);
      output.finished(head, slots_[head].run);
      slots_[head].run = {};
    }
  }

 private:
  void start(size_t index) {
    slots_[index].thread = std::thread([this, index] {
      // A table of descriptors of its own, which its pool's threads share:
      // every open and close takes the table's lock, and the themes in
      // flight would otherwise queue for one. Without it the run is the
      // same, only slower. No descriptor outlives a theme's run.
      // A check hands files to libraries whose own state, kept for the
      // whole process, may hold descriptors: it keeps the process's table.
      // ThreadSanitizer takes descriptors as the process's: it would see
      // two themes' equal numbers as one descriptor.
#ifndef VEREZOVIVURAVOD_THREAD_SANITIZER
      if (!settings_.check) unshare(CLONE_FILES);
#endif
      ThemeRun run = run_theme(
          paths_[index], settings_,
          [this, index](const std::string& notice) { queue_notice(index, notice); },
          [this, index](const ThemeDir& theme) { take_turn(index, theme); },
          paths_.size() > 1 ? &walked_ : nullptr);
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[index].run = std::move(run);
      slots_[index].done = slots_[index].told = true;
      ended_++;
      changed_.notify_all();
    });
  }

  void queue_notice(size_t index, const std::string& notice) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[index].notices.push_back(notice);
    changed_.notify_all();
  }

  // Once every earlier theme has told its directory, waits for those that
  // work in the same one.
  void take_turn(size_t index, const ThemeDir& theme) {
    struct stat status;
    std::optional<DirectoryKey> key;
    if (theme.is_open() && fstat(theme.fd(), &status) == 0)
      key = DirectoryKey{status.st_dev, status.st_ino};
    std::unique_lock<std::mutex> lock(mutex_);
    slots_[index].key = key;
    slots_[index].told = true;
    changed_.notify_all();
    if (!key) return;
    changed_.wait(lock, [&] {
      for (size_t earlier = 0; earlier < index; earlier++) {
        const Slot& slot = slots_[earlier];
        if (!slot.done && (!slot.told || slot.key == key)) return false;
      }
      return true;
    });
  }

  // Starts themes in order while fewer than in_flight run, and ends the
  // threads of those that are done, whose runs wait for their turn.
  void keep_in_flight(size_t head, size_t in_flight) {
    for (; started_ < paths_.size() && started_ - ended_ < in_flight; started_++) start(started_);
    for (size_t index = head; index < started_; index++) {
      Slot& slot = slots_[index];
      if (slot.done && !slot.joined) {
        slot.thread.join();
        slot.joined = true;
      }
    }
  }

  // The head theme's notices as they arise, until its run is done. A small
  // theme that ends while a large one before it still runs makes room for
  // the next at once.
  void pass_on(size_t head, size_t in_flight, const ThemeOutput& output) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[head];
    for (;;) {
      keep_in_flight(head, in_flight);
      changed_.wait(lock, [&] {
        return slot.done || !slot.notices.empty() ||
               (started_ < paths_.size() && started_ - ended_ < in_flight);
      });
      while (!slot.notices.empty()) {
        const std::string notice = std::move(slot.notices.front());
        slot.notices.pop_front();
        lock.unlock();
        output.notice(head, notice);
        lock.lock();
      }
      if (slot.done) {
        keep_in_flight(head, in_flight);
        return;
      }
    }
  }

  const std::vector<std::string>& paths_;
  const RunSettings& settings_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a run told its directory, a notice, or is done
  std::vector<Slot> slots_;
  size_t started_ = 0;
  size_t ended_ = 0;
  // Themes lead into each other's directories: what one theme's check of
  // currency read, the next need not read again.
  WalkedDirectories walked_;
};

}  // namespace

void run_theme_pipeline(const std::vector<std::string>& theme_paths, const RunSettings& settings,
                        size_t in_flight, const ThemeOutput& output) {
  RunSettings each = settings;
  // A theme's pool idles in its serial part, so the themes in flight
  // together keep about twice the threads asked for busy; more, and their
  // status reads queue on each other in the kernel.
  if (in_flight > 1 && theme_paths.size() > 1)
    each.threads = std::max<unsigned>(1, unsigned((2 * settings.threads + in_flight - 1) / in_flight));
  Pipeline(theme_paths, each).run(in_flight, output);
}
