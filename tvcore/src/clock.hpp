// Milliseconds since the Unix epoch, as the engine stamps documents and records.
#pragma once

#include <cstdint>

namespace tvcore {

// Whole milliseconds since 1970-01-01T00:00:00 UTC of a clock reading in nanoseconds
// (fraction cut off); 0 for a reading at or before the epoch.
constexpr std::uint64_t millis_from_nanos(std::int64_t nanos) noexcept {
  return nanos > 0 ? static_cast<std::uint64_t>(nanos / 1'000'000) : 0;
}

// The system clock in whole milliseconds since 1970 (0 when it reads before 1970).
std::uint64_t now_millis() noexcept;

}  // namespace tvcore
