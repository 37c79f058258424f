// The back-off rule shared by every retried request, and the Engine's client.
#include <algorithm>
#include <limits>

#include "platform/invariant.hpp"
#include "tvcore/engine.hpp"

namespace tvcore {

std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds base, std::uint32_t attempt) {
  const auto factor = std::int64_t{1} << std::min<std::uint32_t>(attempt, 6);
  if (base.count() < 0 || base.count() > std::numeric_limits<std::int64_t>::max() / 64) {
    platform::invariant_failed("backoff base delay out of range");
  }
  return base * factor;
}

HttpClient& Engine::http_client() const noexcept {
  if (!http) {
    platform::invariant_failed("an Engine without an HTTP client");
  }
  return *http;
}

}  // namespace tvcore
