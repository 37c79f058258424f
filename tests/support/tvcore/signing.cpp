// Test key pairs and signatures on libsodium.
#include "signing.hpp"

#include <sodium.h>

#include "platform/invariant.hpp"

namespace testsupport {

// sodium_init returns a negative value only on failure and a non-negative one when already
// initialised, so constructing any number of signers in one process is fine.
TestSigner::TestSigner() {
  if (sodium_init() < 0) platform::invariant_failed("libsodium could not be initialised");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

// The same 32-byte seed always yields the same key pair, so public_key_base64() stays fixed across
// runs.
TestSigner::TestSigner(std::span<const std::uint8_t, 32> seed) {
  if (sodium_init() < 0) platform::invariant_failed("libsodium could not be initialised");
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

std::string TestSigner::public_key_base64() const { return base64_encode(public_key_); }

tvcore::PublicKey TestSigner::key() const {
  auto key = tvcore::PublicKey::from_bytes(public_key_);
  if (!key) platform::invariant_failed("a key made by libsodium does not decode");
  return *key;
}

std::array<std::uint8_t, 64> TestSigner::sign(std::string_view document) const {
  std::array<std::uint8_t, 64> signature{};
  static constexpr unsigned char empty = 0;
  // An empty string_view may hold a null data pointer, so libsodium gets the address of a static
  // byte while the length of 0 keeps that byte out of the signed message.
  const auto* message = document.empty() ? &empty : reinterpret_cast<const unsigned char*>(document.data());
  // The signature-length output is passed as null because a detached Ed25519 signature is always
  // 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, message, document.size(), secret_key_.data());
  return signature;
}

std::string TestSigner::sign_base64(std::string_view document) const {
  const auto signature = sign(document);
  return base64_encode(signature);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminating NUL: 32 key bytes need 44 + 1 = 45 characters and 64
  // signature bytes need 88 + 1 = 89.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace testsupport
