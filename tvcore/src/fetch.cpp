// Whole-body GET requests with retries and back-off.
#include "tvcore/fetch.hpp"

#include <cstdint>
#include <string>

namespace tvcore {

EngineError engine_error_from_http(HttpFailure failure) {
  if (failure.certificate) return EngineError::http_certificate(std::move(failure.description));
  return EngineError::http(std::move(failure.description));
}

namespace {

// A Content-Length value above `limit`; a value that is no plain number says nothing here.
bool announces_more_than(std::string_view value, std::uint64_t limit) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t n = 0;
  for (char c : value) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return true;
    n = n * 10 + digit;
  }
  return n > limit;
}

// One request: the body of a 2xx answer, or the attempt's error.
Result<std::vector<std::uint8_t>> fetch_once(const HttpClient& client, const Url& url, const Cancel& stop,
                                             std::uint64_t max_bytes) {
  std::vector<std::uint8_t> body;
  int status = 0;
  bool too_large = false;
  const HttpSink sink{
      [&](const HttpResponseHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        if (const auto length = head.header("content-length"); length && announces_more_than(*length, max_bytes)) {
          too_large = true;
          return false;
        }
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        // Checked before the piece is kept, so that memory never holds more than the limit.
        if (piece.size() > max_bytes - body.size()) {
          too_large = true;
          return false;
        }
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
      },
  };
  auto sent = client.get(url, {}, sink, stop);
  if (too_large)
    return fail(
        EngineError::http("response of " + url.href() + " is larger than " + std::to_string(max_bytes) + " bytes"));
  if (!sent) return fail(engine_error_from_http(std::move(sent.error())));
  if (status < 200 || status > 299) return fail(EngineError::http(status_text(status) + " for " + url.href()));
  return body;
}

}  // namespace

Result<std::vector<std::uint8_t>> fetch_bytes(const HttpClient& client, const RetryPolicy& policy, const Url& url,
                                              const Cancel& stop, std::uint64_t max_bytes) {
  std::uint32_t attempt = 0;
  for (;;) {
    auto result = fetch_once(client, url, stop, max_bytes);
    if (result) return result;
    if (stop.raised()) return fail(EngineError::cancelled());
    if (attempt >= policy.max_retries || !is_retryable(result.error())) return result;
    if (!stop.sleep_for(backoff_delay(policy.base_delay, attempt))) return fail(EngineError::cancelled());
    ++attempt;
  }
}

}  // namespace tvcore
