// Display text of paths.
#include "launcher/path_text.hpp"

#include "tvcore/unicode.hpp"

namespace launcher {

namespace {

bool is_high_surrogate(char16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf16_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      tvcore::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      tvcore::append_utf8(out, 0xFFFD);
    } else {
      tvcore::append_utf8(out, u);
    }
  }
  return out;
}

namespace {

// POSIX names are bytes, Windows names UTF-16 units.
template <class Char>
std::string native_display_text(std::basic_string_view<Char> text) {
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
