// POSIX processor count.
#include "platform/cpu.hpp"

#include <unistd.h>

#include <thread>

namespace platform {

unsigned processor_count() noexcept {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<unsigned>(online);
  // When sysconf fails or reports none, the standard library's count, which may itself be zero.
  return std::thread::hardware_concurrency();
}

}  // namespace platform
