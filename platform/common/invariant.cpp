// The end of the process on a broken invariant.
#include "platform/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void invariant_failed(std::string_view what) noexcept {
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
