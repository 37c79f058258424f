// The engine's worker pool: every worker runs once and is joined before the call returns, a body
// that throws stops its siblings, and a thread that the system refuses stops and joins the
// started ones and fails the call.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tvcore/error.hpp"
#include "worker_pool.hpp"

using tvcore::EngineError;
using tvcore::ErrorKind;
using tvcore::detail::run_workers;

namespace {

// Holds a worker until the pool is stopped, so that only a stop can end it.
void wait_for_stop(const tvcore::Cancel& stop) {
  while (!stop.raised()) std::this_thread::yield();
}

struct Failures {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::string>> seen;
  void operator()(std::size_t worker, EngineError e) {
    std::lock_guard lock(mutex);
    seen.emplace_back(worker, e.to_string());
  }
};

TEST(WorkerPool, EveryWorkerRunsOnceAndHasEndedWhenTheCallReturns) {
  const tvcore::Cancel stop;
  std::mutex mutex;
  std::multiset<std::size_t> ran;
  std::atomic<int> running{0};
  Failures failures;
  auto done = run_workers(
      4, "a test thread", stop,
      [&](std::size_t worker) {
        ++running;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
          std::lock_guard lock(mutex);
          ran.insert(worker);
        }
        --running;
      },
      failures);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(ran, (std::multiset<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(running.load(), 0);
  EXPECT_TRUE(failures.seen.empty());
  EXPECT_FALSE(stop.raised());
}

TEST(WorkerPool, AThrowingBodyBecomesOtherAndStopsItsSiblings) {
  struct Case {
    const char* name;
    void (*raise)();
    std::string text;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"anything else", [] { throw 42; }, "unknown failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tvcore::Cancel stop;
    Failures failures;
    auto done = run_workers(
        3, "a test thread", stop,
        [&](std::size_t worker) {
          if (worker == 1) c.raise();
          wait_for_stop(stop);
        },
        failures);
    // The body's failure is the caller's to report; the pool itself started every thread.
    ASSERT_TRUE(done) << done.error().to_string();
    ASSERT_EQ(failures.seen.size(), 1u);
    EXPECT_EQ(failures.seen[0].first, 1u);
    EXPECT_EQ(failures.seen[0].second, c.text);
  }
}

TEST(WorkerPool, ARefusedThreadStopsAndJoinsTheStartedOnesAndFailsWithOther) {
  const tvcore::Cancel stop;
  std::atomic<int> started{0}, ended{0};
  int attempts = 0;
  auto refuse_third = [&](auto&& body) -> std::jthread {
    if (++attempts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::forward<decltype(body)>(body));
  };
  Failures failures;
  auto done = run_workers(
      4, "a test thread", stop,
      [&](std::size_t) {
        ++started;
        wait_for_stop(stop);
        ++ended;
      },
      failures, refuse_third);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::Other);
  EXPECT_TRUE(done.error().to_string().starts_with("cannot start a test thread: ")) << done.error().to_string();
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_TRUE(failures.seen.empty());
}

}  // namespace
