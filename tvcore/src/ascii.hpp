// ASCII-only case folding. Windows folds ASCII letters in file names, HTTP header names are
// ASCII case-insensitive, and URL schemes and hosts are lower-cased in ASCII.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Hash and equality of text with ASCII letters folded, for sets that compare names as Windows
// does without keeping a lower-cased copy of each.
struct AsciiCaseHash {
  std::size_t operator()(std::string_view text) const noexcept {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : text) h = (h ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
struct AsciiCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return iequals_ascii(a, b); }
};

}  // namespace tvcore
