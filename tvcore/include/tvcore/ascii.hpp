// ASCII-only case folding. Windows folds ASCII letters in file names, HTTP header names are
// ASCII case-insensitive, and URL schemes and hosts are lower-cased in ASCII.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tvcore {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tvcore
