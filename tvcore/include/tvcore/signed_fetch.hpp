// Fetching a document together with its detached signature, and verifying it against the
// Engine's keys.
#pragma once

#include <cstdint>
#include <stop_token>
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
// request failure ends the call with its error.
[[nodiscard]] Result<SignedDocument> fetch_signed(const Engine& engine, const Url& url);
// As above, but a stop of `stop` abandons both requests at once; the result of an abandoned
// call is Cancelled and is meant to be discarded.
[[nodiscard]] Result<SignedDocument> fetch_signed(const Engine& engine, const Url& url, std::stop_token stop);

}  // namespace tvcore
