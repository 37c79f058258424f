// Win32 wall clock: the precise system time as FILETIME (100 ns since 1601-01-01 UTC).
#include "platform/clock.hpp"

#include <windows.h>

namespace platform {

std::int64_t system_time_nanos() noexcept {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t{};
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  constexpr std::int64_t kEpochDelta = 116444736000000000;  // 1601 -> 1970 in 100 ns units
  return (static_cast<std::int64_t>(t.QuadPart) - kEpochDelta) * 100;
}

}  // namespace platform
