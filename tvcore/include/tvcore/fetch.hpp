// Whole-body GET requests with the engine's retry rule, for documents and their signatures.
#pragma once

#include <cstdint>
#include <vector>

#include "tvcore/cancel.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/http.hpp"
#include "tvcore/url.hpp"

namespace tvcore {

// The HTTP error that carries the client's description of a failed request.
EngineError engine_error_from_http(HttpFailure failure);

// The most bytes a document body (manifest, channel list, release document, news) may have,
// and the most a signature text may have.
inline constexpr std::uint64_t kDocumentLimit = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kSignatureLimit = 64 * 1024;

// GET `url` through `client` and return the whole body. A status outside 200..299
// fails with "{status} for {url}" (the requested URL) without reading the body. A body longer
// than `max_bytes` (by its Content-Length, or once that many bytes have arrived) fails with
// Http "response of {url} is larger than {max_bytes} bytes", without reading further.
// Retryable failures are repeated up to max_retries times after the back-off delay. A raise of
// `stop` abandons the request or the back-off wait at once: the result is then Cancelled, meant
// to be discarded. The user's cancel of an update is not looked at.
[[nodiscard]] Result<std::vector<std::uint8_t>> fetch_bytes(const HttpClient& client, const RetryPolicy& policy,
                                                            const Url& url, const Cancel& stop,
                                                            std::uint64_t max_bytes = kDocumentLimit);

}  // namespace tvcore
