// Ed25519 public keys and the verification of detached signature texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tvcore/error.hpp"

namespace tvcore {

// An Ed25519 public key: its 32-byte encoding, known to decode to a curve point.
class PublicKey {
 public:
  // The key of a 32-byte encoding, or nothing when the bytes do not decode to a curve point.
  static std::optional<PublicKey> from_bytes(std::span<const std::uint8_t> encoding);
  const std::array<std::uint8_t, 32>& encoding() const noexcept { return encoding_; }

 private:
  std::array<std::uint8_t, 32> encoding_{};
};

// Checks a signature text (base64 of 64 bytes, white space allowed at both ends) over `document`
// under each key in order; success on the first key that verifies, otherwise BadSignature.
[[nodiscard]] Result<void> verify_signature(std::span<const std::uint8_t> document, std::string_view signature_text,
                                            const std::vector<PublicKey>& keys);

}  // namespace tvcore
