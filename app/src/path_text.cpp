// Display text of paths.
#include "launcher/path_text.hpp"

#include "tvcore/unicode.hpp"

namespace launcher {

namespace {

// Encodes one code point as UTF-8 in one to four bytes chosen by its range; for example U+00E9
// gives 0xC3 0xA9 (0xC0|3, then 0x80|0x29).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high_surrogate(char16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf16_lossy(std::u16string_view units) {
  std::string out;
  // Each unit gives at least one byte, so the unit count is a lower bound on the output size.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the low unit is then skipped.
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

namespace {

// POSIX names are bytes, Windows names UTF-16 units.
template <class Char>
std::string native_display_text(std::basic_string_view<Char> text) {
  // One-byte names go through the byte-level lossy decoder, wider ones through the UTF-16 decoder
  // above.
  if constexpr (sizeof(Char) == 1) {
    return tvcore::utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } else {
    return utf16_lossy(std::u16string(text.begin(), text.end()));
  }
}

}  // namespace

std::string display_text(const std::filesystem::path& path) {
  return native_display_text(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
}

}  // namespace launcher
