// A throw-away Ed25519 key pair for tests that need signed documents.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tvcore/signature.hpp"

namespace testsupport {

// A fresh random key pair per instance, so no secret key lives in the sources (unless it is made
// from a seed).
class TestSigner {
 public:
  TestSigner();
  // The key pair of a 32-byte Ed25519 seed, for a key that must stay the same across runs (the
  // demo's). A seed kept beside the code is no secret: never for a real operator's key.
  explicit TestSigner(std::span<const std::uint8_t, 32> seed);

  const std::array<std::uint8_t, 32>& public_key_bytes() const noexcept { return public_key_; }
  // The 44-character base64 text of the public key, as a configuration names keys.
  std::string public_key_base64() const;
  tvcore::PublicKey key() const;

  // The 64-byte detached signature over the document.
  std::array<std::uint8_t, 64> sign(std::string_view document) const;
  // The same signature as the 88-character base64 text a ".sig" file holds.
  std::string sign_base64(std::string_view document) const;

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Standard base64 with padding, for building signature and key texts in tests.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace testsupport
