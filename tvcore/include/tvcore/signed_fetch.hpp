// Fetching a document together with its detached signature, and verifying it against the
// Engine's keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/url.hpp"

namespace tvcore {

struct SignedDocument {
  std::vector<std::uint8_t> bytes;
  // The signature body as it arrived, read as UTF-8 with replacement and not trimmed.
  std::string signature;
};

// Fetches `url` and `url` + ".sig" at the same time and verifies the pair. When the signature
// does not verify, makes one more attempt with a fresh "nocache=" query on both URLs. The first
// request failure ends the call with its error and abandons the other request at once. A raise
// of engine.stop abandons both: the result is then Cancelled, meant to be discarded. The user's
// cancel (engine.cancel) is not looked at.
[[nodiscard]] Result<SignedDocument> fetch_signed(const Engine& engine, const Url& url);

}  // namespace tvcore
