// Progress records, the bundle pass's weighted fraction, and the sampling ticker.
#include "tvcore/progress.hpp"

#include "guarded.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvcore {

namespace {

// Truncation toward zero, saturating at the top; NaN and negatives give 0.
std::uint64_t speed_from(double smoothed) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(smoothed > 0.0)) return 0;
  // 2^64 is exact as a double. A value at or above it would overflow the cast, so it saturates
  // instead.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (smoothed >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(smoothed);
}

class SteadyTickerClock final : public TickerClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  // The ticker loop keeps sampling for as long as this call returns true.
  bool sleep_for(std::chrono::nanoseconds period, TickerStop& stop) override {
    return stop.wait_until(std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(period));
  }
};

}  // namespace

std::string_view phase_name(Phase phase) noexcept {
  switch (phase) {
    case Phase::Checking: return "checking";
    case Phase::Validating: return "validating";
    case Phase::Downloading: return "downloading";
    case Phase::Extracting: return "extracting";
    case Phase::Applying: return "applying";
    case Phase::Cleaning: return "cleaning";
    case Phase::Done: return "done";
    case Phase::Error: return "error";
  }
  // Reached only for a value outside the listed enumerators.
  return "error";
}

ProgressEvent bundle_progress(std::uint64_t loaded, std::uint64_t total, std::uint64_t extracted, std::uint64_t units,
                              std::uint64_t speed) {
  // A total of 0 counts as fully loaded. Bytes weigh three quarters and objects one quarter: 50 of
  // 100 bytes and 1 of 4 objects gives 0.75 × 0.5 + 0.25 × 0.25 = 0.4375.
  const double byte_share =
      total == 0 ? 1.0 : static_cast<double>(std::min(loaded, total)) / static_cast<double>(total);
  const double object_share =
      units == 0 ? 1.0 : static_cast<double>(std::min(extracted, units)) / static_cast<double>(units);
  const double f = 0.75 * byte_share + 0.25 * object_share;
  const bool bytes_in = loaded >= total;
  const bool complete = bytes_in && extracted >= units;

  ProgressEvent e;
  e.phase = bytes_in ? Phase::Extracting : Phase::Downloading;
  e.loaded = std::min(loaded, total);
  e.total = total;
  e.files_done = units == 0 ? 0 : std::min(extracted, units);
  e.files_total = units;
  // Once every byte is in, the phase is Extracting, and a download speed would be stale.
  e.speed = bytes_in ? 0 : speed;
  e.bundle = true;
  e.remaining = false;
  // The fraction is held below 1 until both the bytes and the objects are complete, so 1.0 is
  // reported only at the end.
  e.fraction = complete ? f : std::min(f, 0.999);
  return e;
}

ProgressSampler::ProgressSampler(std::shared_ptr<const ProgressCounters> counters, std::uint64_t total,
                                 std::uint64_t units, TickerMode mode, TimePoint start)
    : counters_(std::move(counters)), total_(total), units_(units), mode_(mode), last_time_(start) {}

ProgressEvent ProgressSampler::sample(TimePoint now) {
  const std::uint64_t r = counters_->received.load(std::memory_order_relaxed);
  // A floor of 1 ms keeps two samples taken at the same instant from dividing by zero.
  const double dt = std::max(std::chrono::duration<double>(now - last_time_).count(), 0.001);
  const double inst = static_cast<double>(r - last_received_) / dt;
  // Exponential smoothing, seeded with the first instant rate. For example, a smoothed 1000 and an
  // instant 2000 give 0.25 × 2000 + 0.75 × 1000 = 1250.
  smoothed_speed_ = smoothed_speed_ == 0.0 ? inst : 0.25 * inst + 0.75 * smoothed_speed_;
  last_received_ = r;
  last_time_ = now;

  const std::uint64_t loaded = counters_->loaded.load(std::memory_order_relaxed);
  // The shown count never goes backwards and never exceeds the total.
  shown_loaded_ = std::max(shown_loaded_, std::min(loaded, total_));
  const std::uint64_t speed = speed_from(smoothed_speed_);

  if (mode_ == TickerMode::Bundle) {
    return bundle_progress(shown_loaded_, total_, counters_->extracted.load(std::memory_order_relaxed), units_, speed);
  }
  return ProgressEvent::downloading(shown_loaded_, total_,
                                    std::min(counters_->files_done.load(std::memory_order_relaxed), units_), units_,
                                    speed, mode_ == TickerMode::PerFileRemaining);
}

TickerClock& steady_ticker_clock() {
  // One instance is shared by every caller and is created on first use.
  static SteadyTickerClock clock;
  return clock;
}

ProgressTicker progress_ticker(std::shared_ptr<const ProgressCounters> counters, ProgressCallback callback,
                               std::uint64_t total, std::uint64_t units, TickerMode mode, TickerClock& clock) {
  // The stop flag and the failure text are shared by the thread and the returned ticker.
  auto stop = std::make_shared<TickerStop>();
  auto failure = std::make_shared<std::optional<std::string>>();
  // The clock is captured by reference, so it must outlive the ticker thread.
  std::thread thread([stop, counters = std::move(counters), callback = std::move(callback), total, units, mode, &clock,
                      failure]() mutable {
    // Progress is only a report: a callback that throws ends the ticking, and the stage reads the
    // failure when it stops the ticker.
    detail::guarded_thread_body(
        [&] {
          ProgressSampler sampler(std::move(counters), total, units, mode, clock.now());
          while (clock.sleep_for(kProgressTickPeriod, *stop)) {
            ProgressEvent e = sampler.sample(clock.now());
            // Checked after sampling, so no callback runs once a stop has been requested.
            if (stop->requested()) return;
            callback(std::move(e));
          }
        },
        [&](EngineError e) noexcept { *failure = e.text(); });
  });
  return ProgressTicker(std::move(stop), std::move(thread), std::move(failure));
}

}  // namespace tvcore
