// Ed25519 public keys and detached signature texts, verified strictly with libsodium.
#include "tvcore/signature.hpp"

#include <algorithm>

#include "sodium_support.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

namespace {

// True when the encoded y (the sign bit left out) is not below p = 2^255 - 19.
bool y_at_least_p(std::span<const std::uint8_t, 32> e) {
  if ((e[31] & 0x7F) != 0x7F) return false;
  for (std::size_t i = 1; i < 31; ++i) {
    if (e[i] != 0xFF) return false;
  }
  return e[0] >= 0xED;
}

// y = 1 or y = p - 1: the two points whose x is zero.
bool x_is_zero(std::span<const std::uint8_t, 32> e) {
  const bool one = e[0] == 0x01 && (e[31] & 0x7F) == 0 &&
                   std::all_of(e.begin() + 1, e.begin() + 31, [](std::uint8_t b) { return b == 0; });
  const bool minus_one = e[0] == 0xEC && (e[31] & 0x7F) == 0x7F &&
                         std::all_of(e.begin() + 1, e.begin() + 31, [](std::uint8_t b) { return b == 0xFF; });
  return one || minus_one;
}

// Point decoding as RFC 8032 defines it, without any test of the point's order. libsodium offers
// no such check on its own: crypto_core_ed25519_is_valid_point also demands the prime-order
// subgroup, which would refuse keys with a torsion component that verify fine. Its point
// arithmetic decodes y modulo p and takes x's sign as given, so the two encodings it would
// silently accept (y >= p, and x = 0 with the sign bit set) are refused here first; whether x
// exists at all is then left to its decoder: crypto_core_ed25519_add fails when an operand has
// none.
bool decodes_to_point(std::span<const std::uint8_t, 32> e) {
  if (y_at_least_p(e)) return false;
  if ((e[31] & 0x80) != 0 && x_is_zero(e)) return false;
  detail::ensure_sodium();
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, e.data(), e.data()) == 0;
}

}  // namespace

std::optional<PublicKey> PublicKey::from_bytes(std::span<const std::uint8_t> encoding) {
  if (encoding.size() != 32) return std::nullopt;
  const std::span<const std::uint8_t, 32> fixed(encoding.data(), 32);
  if (!decodes_to_point(fixed)) return std::nullopt;
  PublicKey key;
  std::copy(fixed.begin(), fixed.end(), key.encoding_.begin());
  return key;
}

Result<void> verify_signature(std::span<const std::uint8_t> document, std::string_view signature_text,
                              const std::vector<PublicKey>& keys) {
  // Bytes that are not UTF-8 are never white space to the trimmer, so they stay in the text and
  // fail the base64 decoding just as U+FFFD in their place would.
  const std::string_view text = trim_unicode(signature_text);
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  const auto length = detail::base64_decode_into(signature, text);
  if (!length || *length != signature.size()) return fail(EngineError::bad_signature());

  detail::ensure_sodium();
  // libsodium wants a valid pointer even for an empty message.
  static constexpr std::uint8_t empty = 0;
  const std::uint8_t* message = document.empty() ? &empty : document.data();
  for (const PublicKey& key : keys) {
    // crypto_sign_verify_detached is the strict verification: S must be canonical, R and the key
    // may not have small order, the key must be canonical, and the equation is the cofactorless
    // one, compared on R's encoding (so an R that is not a canonical point never matches).
    if (crypto_sign_verify_detached(signature.data(), message, document.size(), key.encoding().data()) == 0) {
      return {};
    }
  }
  return fail(EngineError::bad_signature());
}

}  // namespace tvcore
