// Progress sampling: speed smoothing and the shown byte count under a controlled clock, the
// bundle pass's record, and stopping the ticker at any moment.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "tvcore/progress.hpp"

using namespace std::chrono_literals;
using tvcore::Phase;
using tvcore::ProgressCounters;
using tvcore::ProgressEvent;
using tvcore::TickerMode;

namespace {

std::shared_ptr<ProgressCounters> make_counters() { return std::make_shared<ProgressCounters>(); }

TEST(Phase, NamesInOrder) {
  const char* names[] = {"checking", "validating", "downloading", "extracting",
                         "applying", "cleaning",   "done",        "error"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tvcore::phase_name(static_cast<Phase>(i)), names[i]);
}

TEST(BundleProgress, Table) {
  struct Case {
    const char* what;
    std::uint64_t loaded, total, extracted, units, speed;
    Phase phase;
    std::uint64_t shown_loaded, files_done, shown_speed;
    double fraction;
  };
  const Case cases[] = {
      {"nothing to do", 0, 0, 0, 0, 500, Phase::Extracting, 0, 0, 0, 1.0},
      {"bytes in, 3 of 4 objects", 1000, 1000, 3, 4, 500, Phase::Extracting, 1000, 3, 0, 0.9375},
      {"everything done", 1000, 1000, 4, 4, 500, Phase::Extracting, 1000, 4, 0, 1.0},
      {"one byte missing, objects done", 999, 1000, 4, 4, 500, Phase::Downloading, 999, 4, 500, 0.999},
      {"half the bytes, no objects", 500, 1000, 0, 4, 500, Phase::Downloading, 500, 0, 500, 0.375},
      {"counters past their totals", 1500, 1000, 9, 4, 500, Phase::Extracting, 1000, 4, 0, 1.0},
      {"bytes in, no objects to count", 10, 10, 0, 0, 7, Phase::Extracting, 10, 0, 0, 1.0},
      {"objects done before the bytes", 0, 1000, 4, 4, 7, Phase::Downloading, 0, 4, 7, 0.25},
  };
  for (const auto& c : cases) {
    const ProgressEvent e = tvcore::bundle_progress(c.loaded, c.total, c.extracted, c.units, c.speed);
    EXPECT_EQ(e.phase, c.phase) << c.what;
    EXPECT_EQ(e.loaded, c.shown_loaded) << c.what;
    EXPECT_EQ(e.total, c.total) << c.what;
    EXPECT_EQ(e.files_done, c.files_done) << c.what;
    EXPECT_EQ(e.files_total, c.units) << c.what;
    EXPECT_EQ(e.speed, c.shown_speed) << c.what;
    EXPECT_TRUE(e.bundle) << c.what;
    EXPECT_FALSE(e.remaining) << c.what;
    ASSERT_TRUE(e.fraction.has_value()) << c.what;
    EXPECT_DOUBLE_EQ(*e.fraction, c.fraction) << c.what;
  }
  // Complete means exactly 1, not merely close to it.
  EXPECT_EQ(*tvcore::bundle_progress(1000, 1000, 4, 4, 0).fraction, 1.0);
}

TEST(ProgressSampler, SmoothsSpeedAndNeverShowsLessLoaded) {
  auto counters = make_counters();
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  tvcore::ProgressSampler sampler(counters, 10'000'000, 5, TickerMode::PerFile, t0);

  struct Step {
    const char* what;
    std::chrono::nanoseconds at;  // since t0
    std::uint64_t received;       // counter value at the sample
    std::uint64_t loaded;
    std::uint64_t files_done;
    std::uint64_t speed;
    std::uint64_t shown_loaded;
  };
  const Step steps[] = {
      {"nothing yet keeps the average at 0", 250ms, 0, 0, 0, 0, 0},
      {"first bytes are taken as they come", 500ms, 1000, 1000, 0, 4000, 1000},
      {"then weighted 0.25 to the newest", 750ms, 3000, 3000, 1, 5000, 3000},
      {"a stall decays by 0.75", 1000ms, 3000, 3000, 1, 3750, 3000},
      {"and decays again, truncated", 1250ms, 3000, 3000, 1, 2812, 3000},
      {"a failed attempt takes 1 MB back", 1500ms, 3000, 2000, 1, 2109, 3000},
      {"a slow sample is spread over its whole interval", 2500ms, 4000, 4000, 2, 1832, 4000},
      {"a sample at the same instant counts as 1 ms", 2500ms, 4010, 4010, 2, 3874, 4010},
      {"loaded above total is shown as total", 2750ms, 4010, 20'000'000, 9, 2905, 10'000'000},
      {"and stays there", 3000ms, 4010, 500, 9, 2179, 10'000'000},
  };
  for (const auto& s : steps) {
    counters->received = s.received;
    counters->loaded = s.loaded;
    counters->files_done = s.files_done;
    const ProgressEvent e = sampler.sample(t0 + s.at);
    EXPECT_EQ(e.phase, Phase::Downloading) << s.what;
    EXPECT_EQ(e.speed, s.speed) << s.what;
    EXPECT_EQ(e.loaded, s.shown_loaded) << s.what;
    EXPECT_EQ(e.total, 10'000'000u) << s.what;
    EXPECT_EQ(e.files_done, std::min<std::uint64_t>(s.files_done, 5)) << s.what;
    EXPECT_EQ(e.files_total, 5u) << s.what;
    EXPECT_FALSE(e.bundle) << s.what;
    EXPECT_FALSE(e.remaining) << s.what;
    EXPECT_FALSE(e.fraction.has_value()) << s.what;
  }
}

TEST(ProgressSampler, ModesAndHugeSpeed) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  {
    auto counters = make_counters();
    tvcore::ProgressSampler sampler(counters, 100, 2, TickerMode::PerFileRemaining, t0);
    counters->loaded = 40;
    const ProgressEvent e = sampler.sample(t0 + 250ms);
    EXPECT_TRUE(e.remaining);
    EXPECT_FALSE(e.bundle);
  }
  {
    // The bundle record takes the shown (never shrinking) loaded value and the extracted count.
    auto counters = make_counters();
    tvcore::ProgressSampler sampler(counters, 1000, 4, TickerMode::Bundle, t0);
    counters->received = 600;
    counters->loaded = 600;
    counters->extracted = 1;
    EXPECT_EQ(sampler.sample(t0 + 250ms), tvcore::bundle_progress(600, 1000, 1, 4, 2400));
    counters->loaded = 100;
    EXPECT_EQ(sampler.sample(t0 + 500ms), tvcore::bundle_progress(600, 1000, 1, 4, 1800));
  }
  {
    // More than 2^64 - 1 bytes per second saturates instead of wrapping.
    auto counters = make_counters();
    tvcore::ProgressSampler sampler(counters, 1, 1, TickerMode::PerFile, t0);
    counters->received = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(sampler.sample(t0).speed, std::numeric_limits<std::uint64_t>::max());
  }
}

// A clock that moves only when the test says so. The test waits until the ticker is asleep
// before moving it, so every tick lands where the test expects.
class ManualClock final : public tvcore::TickerClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(m_);
    return now_;
  }

  bool sleep_for(std::chrono::nanoseconds period, tvcore::TickerStop& stop) override {
    std::chrono::steady_clock::time_point deadline;
    {
      std::lock_guard lock(m_);
      deadline = now_ + period;
      periods_.push_back(period);
      ++sleepers_;
      sleeper_stop_ = &stop;
      cv_.notify_all();
    }
    const bool woke = stop.wait([&] {
      std::lock_guard lock(m_);
      return now_ >= deadline;
    });
    std::lock_guard lock(m_);
    --sleepers_;
    sleeper_stop_ = nullptr;
    return woke;
  }

  // The sleeper checks the time under its stop's lock and then takes this clock's lock, so
  // the stop is woken after this lock is released. It outlives the ticker's thread: the tests
  // hold their ticker while they move the clock.
  void advance(std::chrono::nanoseconds d) {
    tvcore::TickerStop* sleeper = nullptr;
    {
      std::lock_guard lock(m_);
      now_ += d;
      sleeper = sleeper_stop_;
    }
    if (sleeper) sleeper->notify();
  }

  std::vector<std::chrono::nanoseconds> periods() {
    std::lock_guard lock(m_);
    return periods_;
  }

  void wait_for_sleeper() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return sleepers_ > 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1000s;
  int sleepers_ = 0;
  tvcore::TickerStop* sleeper_stop_ = nullptr;
  std::vector<std::chrono::nanoseconds> periods_;
};

// Collects records from the ticker's thread.
class Recorder {
 public:
  tvcore::ProgressCallback callback() {
    return [this](ProgressEvent e) {
      std::lock_guard lock(m_);
      events_.push_back(std::move(e));
      cv_.notify_all();
    };
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return events_.size() >= n; });
  }
  std::vector<ProgressEvent> events() {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ProgressEvent> events_;
};

TEST(ProgressTicker, TicksEvery250msOfItsClock) {
  ManualClock clock;
  Recorder rec;
  auto counters = make_counters();
  auto ticker = tvcore::progress_ticker(counters, rec.callback(), 10'000, 3, TickerMode::PerFile, clock);

  clock.wait_for_sleeper();
  counters->received = 1000;
  counters->loaded = 1000;
  clock.advance(249ms);
  clock.advance(1ms);
  rec.wait_for(1);
  clock.wait_for_sleeper();
  counters->received = 3000;
  counters->loaded = 2000;
  counters->files_done = 1;
  clock.advance(250ms);
  rec.wait_for(2);
  ticker.stop();

  // Each wait starts afresh after a record: two full waits, then the one that the stop cut.
  EXPECT_EQ(clock.periods(), std::vector<std::chrono::nanoseconds>(3, 250ms));
  const auto events = rec.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].speed, 4000u);
  EXPECT_EQ(events[0].loaded, 1000u);
  EXPECT_EQ(events[1].speed, 5000u);  // 0.25 * 8000 + 0.75 * 4000
  EXPECT_EQ(events[1].loaded, 2000u);
  EXPECT_EQ(events[1].files_done, 1u);
  EXPECT_EQ(events[1].files_total, 3u);
  EXPECT_EQ(events[1].total, 10'000u);
}

TEST(ProgressTicker, NothingAfterStop) {
  ManualClock clock;
  Recorder rec;
  auto counters = make_counters();
  auto ticker = tvcore::progress_ticker(counters, rec.callback(), 100, 1, TickerMode::Bundle, clock);
  clock.wait_for_sleeper();
  clock.advance(250ms);
  rec.wait_for(1);
  clock.wait_for_sleeper();
  ticker.stop();
  ticker.stop();  // a second stop is harmless
  for (int i = 0; i < 4; ++i) clock.advance(250ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rec.events().size(), 1u);
}

TEST(ProgressTicker, StoppingAtOnceOrSoonSendsNothing) {
  // Stopped right after the start, before its first wait or inside it, on the real clock: a
  // stage shorter than one period sends no record, and the stop does not wait out the period.
  auto counters = make_counters();
  Recorder rec;
  for (int i = 0; i < 200; ++i) {
    auto ticker = tvcore::progress_ticker(counters, rec.callback(), 100, 1, TickerMode::PerFile);
    counters->received += 10;
    counters->loaded += 10;
  }
  const auto start = std::chrono::steady_clock::now();
  {
    auto ticker = tvcore::progress_ticker(counters, rec.callback(), 100, 1, TickerMode::PerFile);
    std::this_thread::sleep_for(50ms);
    ticker.stop();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(rec.events().empty());
}

}  // namespace
