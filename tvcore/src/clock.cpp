// now_millis on top of the platform's wall clock.
#include "clock.hpp"

#include "platform/clock.hpp"

namespace tvcore {

std::uint64_t now_millis() noexcept { return millis_from_nanos(platform::system_time_nanos()); }

}  // namespace tvcore
