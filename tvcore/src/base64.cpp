// Strict base64 decoding on libsodium.
#include "tvcore/base64.hpp"

#include "sodium_support.hpp"

namespace tvcore {

std::optional<std::size_t> detail::base64_decode_into(std::span<std::uint8_t> out, std::string_view text) {
  // Canonical texts are whole 4-character groups.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  ensure_sodium();
  // libsodium declares the output pointer non-null even when nothing may be written to it.
  std::uint8_t none = 0;
  std::uint8_t* const target = out.empty() ? &none : out.data();
  std::size_t length = 0;
  const char* end = nullptr;
  // No ignore set: a character outside the alphabet (white space, NUL, "-", "_") stops the
  // decoder, and the end pointer then shows that the text was not consumed whole. libsodium
  // itself rejects missing or superfluous "=", non-zero spare bits and output beyond `out`.
  if (sodium_base642bin(target, out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (end != text.data() + text.size()) return std::nullopt;
  return length;
}

std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const auto length = detail::base64_decode_into(out, text);
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

}  // namespace tvcore
