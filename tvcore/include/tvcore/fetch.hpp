// Whole-body GET requests with the engine's retry rule, for documents and their signatures.
#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/http.hpp"
#include "tvcore/url.hpp"

namespace tvcore {

// The HTTP error that carries the client's description of a failed request.
EngineError engine_error_from_http(HttpFailure failure);

// GET `url` through the policy's client and return the whole body. A status outside 200..299
// fails with "{status} for {url}" (the requested URL) without reading the body. Retryable
// failures are repeated up to max_retries times after the back-off delay.
Result<std::vector<std::uint8_t>> fetch_bytes(const RetryPolicy& policy, const Url& url);

// As above, but a stop of `stop` abandons the request or the back-off wait at once; the result
// of an abandoned call is Cancelled and is meant to be discarded.
Result<std::vector<std::uint8_t>> fetch_bytes(const RetryPolicy& policy, const Url& url, std::stop_token stop);

}  // namespace tvcore
