// Waiting that a std::stop_token cuts short, without a std::stop_callback. When the stopping
// thread is still running a callback while its owner destroys it, ~stop_callback waits on a
// binary_semaphore; in MinGW's libstdc++ (no futex) that wake-up can be lost and the waiting
// thread hangs for good. Waits here look at the token every few milliseconds instead.
#pragma once

#include <algorithm>
#include <chrono>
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

}  // namespace tvcore
