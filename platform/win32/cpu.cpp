// Win32 processor count.
#include "platform/cpu.hpp"

#include <windows.h>

namespace platform {

unsigned processor_count() noexcept {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return static_cast<unsigned>(info.dwNumberOfProcessors);
}

}  // namespace platform
