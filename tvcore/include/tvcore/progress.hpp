// Progress of an update run: the record handed to the caller's callback, the counters that the
// download stages move, and the ticker that samples them four times a second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <thread>

namespace tvcore {

enum class Phase : std::uint8_t { Checking, Validating, Downloading, Extracting, Applying, Cleaning, Done, Error };

// "checking", "validating", "downloading", "extracting", "applying", "cleaning", "done", "error".
std::string_view phase_name(Phase phase) noexcept;

struct ProgressEvent {
  Phase phase = Phase::Checking;
  std::uint64_t loaded = 0;        // bytes done in the current phase
  std::uint64_t total = 0;         // bytes to do in the current phase
  std::uint64_t files_done = 0;    // files or objects done
  std::uint64_t files_total = 0;   // files or objects to do
  std::uint64_t speed = 0;         // bytes per second; 0 outside downloads
  bool bundle = false;             // sent by the bundle pass
  bool remaining = false;          // sent by the per-file pass after a bundle pass
  std::optional<double> fraction;  // overall share done, only from the bundle pass

  // The records of each phase, made the same way wherever they are sent; the bundle pass's
  // (downloading, then extracting) come from bundle_progress.
  static ProgressEvent checking() { return of(Phase::Checking); }
  static ProgressEvent validating(std::uint64_t loaded, std::uint64_t total, std::uint64_t files_done,
                                  std::uint64_t files_total) {
    ProgressEvent e = of(Phase::Validating);
    e.loaded = loaded;
    e.total = total;
    e.files_done = files_done;
    e.files_total = files_total;
    return e;
  }
  // `remaining`: sent by the per-file pass that follows a bundle pass.
  static ProgressEvent downloading(std::uint64_t loaded, std::uint64_t total, std::uint64_t files_done,
                                   std::uint64_t files_total, std::uint64_t speed, bool remaining) {
    ProgressEvent e = of(Phase::Downloading);
    e.loaded = loaded;
    e.total = total;
    e.files_done = files_done;
    e.files_total = files_total;
    e.speed = speed;
    e.remaining = remaining;
    return e;
  }
  static ProgressEvent applying(std::uint64_t files_done, std::uint64_t files_total) {
    ProgressEvent e = of(Phase::Applying);
    e.files_done = files_done;
    e.files_total = files_total;
    return e;
  }
  static ProgressEvent cleaning() { return of(Phase::Cleaning); }
  static ProgressEvent done() { return of(Phase::Done); }
  static ProgressEvent error() { return of(Phase::Error); }

  bool operator==(const ProgressEvent&) const = default;

 private:
  static ProgressEvent of(Phase phase) {
    ProgressEvent e;
    e.phase = phase;
    return e;
  }
};

// Takes each record by value; may be called from several threads at once and must not block
// for long.
using ProgressCallback = std::function<void(ProgressEvent)>;

// Counters of one download stage, shared by its download tasks, extraction threads and ticker.
// Only atomic additions, subtractions and loads touch them; no two are read as one snapshot,
// and `loaded` may go back when a failed attempt takes its bytes back.
struct ProgressCounters {
  std::atomic<std::uint64_t> loaded{0};
  std::atomic<std::uint64_t> received{0};  // bytes off the network; never taken back
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> extracted{0};
};

enum class TickerMode { PerFile, PerFileRemaining, Bundle };

inline constexpr std::chrono::milliseconds kProgressTickPeriod{250};

// The record of the bundle pass for `loaded` of `total` bytes and `extracted` of `units`
// objects. Its fraction weighs bytes 3:1 against objects and reaches 1 only when both are
// complete; the phase turns to extracting once every byte is in.
ProgressEvent bundle_progress(std::uint64_t loaded, std::uint64_t total, std::uint64_t extracted, std::uint64_t units,
                              std::uint64_t speed);

// The arithmetic of one ticker: turns successive readings of the counters into records with a
// smoothed speed (weight 0.25 for the newest sample) and a shown byte count that never goes
// back. Used by one thread at a time.
class ProgressSampler {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ProgressSampler(std::shared_ptr<const ProgressCounters> counters, std::uint64_t total, std::uint64_t units,
                  TickerMode mode, TimePoint start);

  ProgressEvent sample(TimePoint now);

 private:
  std::shared_ptr<const ProgressCounters> counters_;
  std::uint64_t total_;
  std::uint64_t units_;
  TickerMode mode_;
  TimePoint last_time_;
  std::uint64_t last_received_ = 0;
  double smoothed_speed_ = 0.0;
  std::uint64_t shown_loaded_ = 0;
};

// The stop request of a ticker, with a plain mutex, condition variable and flag. A wait on
// condition_variable_any with a std::stop_token is woken through a stop_callback, and on MinGW
// ~stop_callback then waits on libstdc++'s non-futex binary_semaphore, whose wake-up can be
// lost: the stopping thread hung in about one stop in three.
class TickerStop {
 public:
  void request() noexcept {
    {
      std::lock_guard lock(m_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

  bool requested() const {
    std::lock_guard lock(m_);
    return stopped_;
  }

  // Waits until `deadline` or the stop request; false when stopped, also when it already was.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_);
    return !cv_.wait_until(lock, deadline, [&] { return stopped_; });
  }

  // Waits until `ready()` holds or the stop request; false when stopped. `ready` is checked
  // under this object's lock, at the start and after each notify().
  template <class Ready>
  bool wait(Ready ready) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return stopped_ || ready(); });
    return !stopped_;
  }

  // Wakes a wait() so that it checks `ready` again.
  void notify() noexcept {
    { std::lock_guard lock(m_); }
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Time as the ticker sees it; the steady clock in the product, a hand-driven one in tests.
class TickerClock {
 public:
  virtual ~TickerClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits until `period` has passed; returns false as soon as `stop` is requested, also when
  // it already was.
  virtual bool sleep_for(std::chrono::nanoseconds period, TickerStop& stop) = 0;
};

// The steady clock; one shared instance that lives for the whole program.
TickerClock& steady_ticker_clock();

// A running ticker. It never ends by itself: the stage that started it stops it when its
// downloads end, which is safe at any moment. Once stop() (or the destructor) returns, the
// callback is not called again.
class ProgressTicker {
 public:
  ProgressTicker() = default;
  ProgressTicker(std::shared_ptr<TickerStop> stop, std::thread thread,
                 std::shared_ptr<std::optional<std::string>> failure = {})
      : stop_(std::move(stop)), thread_(std::move(thread)), failure_(std::move(failure)) {}
  ProgressTicker(ProgressTicker&&) = default;
  ProgressTicker& operator=(ProgressTicker&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::move(other.stop_);
      thread_ = std::move(other.thread_);
      failure_ = std::move(other.failure_);
    }
    return *this;
  }
  ~ProgressTicker() { stop(); }

  void stop() noexcept {
    if (thread_.joinable()) {
      stop_->request();
      thread_.join();
    }
  }

  // The text of a failure that ended the ticker's thread early (its callback threw); read it
  // after stop().
  std::optional<std::string> failure() const { return failure_ ? *failure_ : std::nullopt; }

 private:
  std::shared_ptr<TickerStop> stop_;
  std::thread thread_;
  std::shared_ptr<std::optional<std::string>> failure_;
};

// Starts a ticker that, every 250 ms from its start (the wait starting afresh after each
// record), samples `counters` and sends one downloading record, or a bundle_progress record in
// bundle mode. `total` and `units` are the stage's byte and file totals. `clock` must outlive
// the ticker. Throws std::system_error when the system does not start its thread.
ProgressTicker progress_ticker(std::shared_ptr<const ProgressCounters> counters, ProgressCallback callback,
                               std::uint64_t total, std::uint64_t units, TickerMode mode,
                               TickerClock& clock = steady_ticker_clock());

}  // namespace tvcore
