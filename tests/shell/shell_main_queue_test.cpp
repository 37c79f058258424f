// The shell's main-thread queue: what wakes the main thread, what a drain runs, and what is
// dropped once the queue is closed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/main_queue.hpp"

namespace {

// Records the tasks that ran and the wake-ups the queue asked for.
struct Recorder {
  std::string ran;
  int wakes = 0;

  std::function<void()> task(char c) {
    return [this, c] { ran += c; };
  }
  shell::MainQueue::Wake wake() {
    return [this] { ++wakes; };
  }
};

}  // namespace

TEST(MainQueue, WakesOncePerBatchAndRunsInOrder) {
  // Each step acts on a queue, then the wakes so far and what ran so far are checked.
  enum Step { kOpen, kPostA, kPostB, kPostC, kDrain, kClose };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int wakes;
    std::string ran;
  };
  const Case cases[] = {
      {"tasks before the loop wait for it, and wake it once", {kPostA, kPostB, kOpen}, 1, ""},
      {"an unopened queue wakes nothing", {kPostA, kPostB}, 0, ""},
      {"an open queue with nothing waiting wakes nothing", {kOpen}, 0, ""},
      {"a batch wakes once and runs in order", {kOpen, kPostA, kPostB, kPostC, kDrain}, 1, "abc"},
      {"after a drain the next task wakes again", {kOpen, kPostA, kDrain, kPostB, kDrain}, 2, "ab"},
      {"a drain with nothing waiting runs nothing", {kOpen, kDrain, kDrain}, 0, ""},
      {"close drops what waits", {kOpen, kPostA, kPostB, kClose, kDrain}, 1, ""},
      {"close refuses later tasks and wakes nothing", {kOpen, kClose, kPostA, kDrain}, 0, ""},
      {"a closed queue does not open again", {kPostA, kClose, kOpen, kPostB, kDrain}, 0, ""},
  };
  for (const Case& c : cases) {
    Recorder r;
    shell::MainQueue queue;
    for (Step step : c.steps) {
      switch (step) {
        case kOpen: queue.open(r.wake()); break;
        case kPostA: queue.post(r.task('a')); break;
        case kPostB: queue.post(r.task('b')); break;
        case kPostC: queue.post(r.task('c')); break;
        case kDrain: queue.drain(); break;
        case kClose: queue.close(); break;
      }
    }
    EXPECT_EQ(r.wakes, c.wakes) << c.what;
    EXPECT_EQ(r.ran, c.ran) << c.what;
  }
}

TEST(MainQueue, TaskPostedByATaskWaitsForTheNextDrain) {
  // A task that posts again must not keep the drain, and so the loop, busy for good.
  Recorder r;
  shell::MainQueue queue;
  queue.open(r.wake());
  queue.post([&] {
    r.ran += 'a';
    queue.post(r.task('b'));
  });
  queue.drain();
  EXPECT_EQ(r.ran, "a");
  EXPECT_EQ(r.wakes, 2) << "the task posted during the drain wakes the loop again";
  queue.drain();
  EXPECT_EQ(r.ran, "ab");
}

TEST(MainQueue, CloseDestroysTheDroppedTasks) {
  // A dropped task lets go of what it holds, as the App's end lets go of a caller's state.
  shell::MainQueue queue;
  auto held = std::make_shared<int>(0);
  queue.post([held] {});
  queue.close();
  queue.post([held] {});
  EXPECT_EQ(held.use_count(), 1);
}

TEST(MainQueue, TasksFromManyThreadsRunOnceEachInTheirThreadsOrder) {
  constexpr int threads = 8;
  constexpr int per_thread = 500;
  shell::MainQueue queue;
  // The main thread sleeps until woken, as a GUI loop does; a plain condition variable and flag.
  std::mutex mutex;
  std::condition_variable woken;
  bool wake_due = false;
  queue.open([&] {
    std::lock_guard lock(mutex);
    wake_due = true;
    woken.notify_one();
  });

  // Only the main thread touches these, from the tasks.
  std::vector<int> next(threads, 0);
  int ran = 0;
  bool in_order = true;
  std::vector<std::jthread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i)
        queue.post([&, t, i] {
          in_order = in_order && next[t] == i;
          next[t] = i + 1;
          ++ran;
        });
    });

  while (ran < threads * per_thread) {
    {
      std::unique_lock lock(mutex);
      woken.wait(lock, [&] { return wake_due; });
      wake_due = false;
    }
    queue.drain();
  }
  posters.clear();
  queue.drain();
  EXPECT_EQ(ran, threads * per_thread) << "no task runs twice";
  EXPECT_TRUE(in_order);
}
