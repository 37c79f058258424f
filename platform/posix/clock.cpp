// POSIX wall clock.
#include "platform/clock.hpp"

#include <time.h>

namespace platform {

std::int64_t system_time_nanos() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace platform
