// The back-off rule shared by every retried request, and the Engine's client.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>

#include "tvcore/engine.hpp"

namespace tvcore {

std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds base, std::uint32_t attempt) {
  const auto factor = std::int64_t{1} << std::min<std::uint32_t>(attempt, 6);
  if (base.count() < 0 || base.count() > std::numeric_limits<std::int64_t>::max() / 64) {
    assert(!"backoff base delay out of range");
    std::abort();
  }
  return base * factor;
}

HttpClient& Engine::http_client() const noexcept {
  if (!http) {
    assert(!"an Engine without an HTTP client");
    std::abort();
  }
  return *http;
}

}  // namespace tvcore
