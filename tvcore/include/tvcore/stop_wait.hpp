// Waiting that a std::stop_token cuts short, without a std::stop_callback. When the stopping
// thread is still running a callback while its owner destroys it, ~stop_callback waits on a
// binary_semaphore; in MinGW's libstdc++ (no futex) that wake-up can be lost and the waiting
// thread hangs for good. std::condition_variable_any's waits with a token are such a callback,
// destroyed by the very wake-up that the stop's callback sends, so they hang that way on
// Windows. Waits here look at the token every few milliseconds instead.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tvcore {

// How late a wait may notice a stop request.
inline constexpr std::chrono::milliseconds kStopCheckPeriod{10};

// Sleeps for `period`, or less when `stop` is requested meanwhile; false when it was.
inline bool sleep_unless_stopped(std::chrono::nanoseconds period, const std::stop_token& stop) {
  const auto end = std::chrono::steady_clock::now() + period;
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(end - now, kStopCheckPeriod));
  }
  return false;
}

// Waits on `cv`, which is notified under the mutex of `lock`, until `ready()` holds: true then,
// false when `stop` was requested first.
template <class Ready>
bool wait_unless_stopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                         Ready ready) {
  while (!ready()) {
    if (stop.stop_requested()) return false;
    cv.wait_for(lock, kStopCheckPeriod);
  }
  return true;
}

// The same within `limit`: false also when the limit passes first.
template <class Ready>
bool wait_unless_stopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                         std::chrono::nanoseconds limit, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested() || now >= end) return false;
    cv.wait_for(lock, std::min<std::chrono::nanoseconds>(end - now, kStopCheckPeriod));
  }
  return true;
}

}  // namespace tvcore
