// Strict base64 (standard alphabet, canonical padding) for signature and key texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tvcore {

// The bytes of a base64 text, or nothing unless the whole text is canonical base64: alphabet
// "A"-"Z", "a"-"z", "0"-"9", "+", "/"; whole 4-character groups; exactly the "=" padding the
// last group needs; zero spare bits in its final symbol. Nothing is skipped, white space
// included: trimming is the caller's business.
std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text);

}  // namespace tvcore
