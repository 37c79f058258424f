// Unicode text rules used across the engine (through ICU): White_Space trimming and full
// lower-casing. Input is UTF-8; invalid sequences are treated as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tvcore {

// The text without the characters of the Unicode White_Space property at both ends.
std::string_view trim_unicode(std::string_view text) noexcept;

// True when the text is empty or holds only White_Space characters.
inline bool is_blank(std::string_view text) noexcept { return trim_unicode(text).empty(); }

// Full Unicode lower-casing (root locale, with the special cases that change the length).
std::string to_lower_full(std::string_view text);

// Appends the UTF-8 form of the Unicode scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tvcore
