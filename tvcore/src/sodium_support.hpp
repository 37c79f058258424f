// Internal glue to libsodium shared by the base64 and signature code.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/invariant.hpp"

namespace tvcore::detail {

// libsodium must be initialised once before use; sodium_init is thread-safe and idempotent, the
// static only saves the repeated call. It fails only when the library cannot work at all.
inline void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) platform::invariant_failed("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

// Decodes canonical base64 into `out`; the number of bytes written, or nothing when the text is
// not canonical base64 or decodes to more than `out` holds.
std::optional<std::size_t> base64_decode_into(std::span<std::uint8_t> out, std::string_view text);

}  // namespace tvcore::detail
