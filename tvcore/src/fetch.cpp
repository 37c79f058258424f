// Whole-body GET requests with retries and back-off.
#include "tvcore/fetch.hpp"

#include <cassert>
#include <cstdlib>

#include "stop_wait.hpp"

namespace tvcore {

EngineError engine_error_from_http(HttpFailure failure) { return EngineError::http(std::move(failure.description)); }

namespace {

// One request: the body of a 2xx answer, or the attempt's error.
Result<std::vector<std::uint8_t>> fetch_once(const HttpClient& client, const Url& url, std::stop_token stop) {
  std::vector<std::uint8_t> body;
  int status = 0;
  const HttpSink sink{
      [&](const HttpResponseHead& head) {
        status = head.status;
        return status >= 200 && status <= 299;
      },
      [&](std::span<const std::uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
      },
  };
  auto sent = client.get(url, {}, sink, stop);
  if (!sent) return fail(engine_error_from_http(std::move(sent.error())));
  if (status < 200 || status > 299) return fail(EngineError::http(status_text(status) + " for " + url.href()));
  return body;
}

}  // namespace

Result<std::vector<std::uint8_t>> fetch_bytes(const RetryPolicy& policy, const Url& url, std::stop_token stop) {
  if (!policy.client) {
    assert(!"fetch_bytes without an HTTP client");
    std::abort();
  }
  std::uint32_t attempt = 0;
  for (;;) {
    auto result = fetch_once(*policy.client, url, stop);
    if (result) return result;
    if (stop.stop_requested()) return fail(EngineError::cancelled());
    if (attempt >= policy.max_retries || !is_retryable(result.error())) return result;
    if (!sleep_unless_stopped(backoff_delay(policy.base_delay, attempt), stop)) return fail(EngineError::cancelled());
    ++attempt;
  }
}

Result<std::vector<std::uint8_t>> fetch_bytes(const RetryPolicy& policy, const Url& url) {
  return fetch_bytes(policy, url, std::stop_token{});
}

}  // namespace tvcore
