// The wall clock of the operating system.
#pragma once

#include <cstdint>

namespace platform {

// The system clock in UTC as nanoseconds since 1970-01-01T00:00:00 UTC; negative when the clock
// is set before that moment. Read with the finest precision the system offers.
std::int64_t system_time_nanos() noexcept;

}  // namespace platform
