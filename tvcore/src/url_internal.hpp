// Pieces of the URL parser shared between its files: the percent-encode sets and the host parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ascii.hpp"

namespace tvcore::url_detail {

// Each set is one bit; a byte is encoded when its bit is set in the table below.
enum EncodeSet : std::uint8_t {
  kC0Set = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
};

struct EncodeTable {
  std::uint8_t bits[256] = {};
};

constexpr EncodeTable make_encode_table() {
  EncodeTable t;
  auto add = [&t](std::uint8_t set, std::string_view chars) {
    for (char c : chars) t.bits[static_cast<unsigned char>(c)] |= set;
  };
  // Bytes of UTF-8 sequences are above 0x7E, so encoding byte by byte encodes every non-ASCII
  // code point exactly as encoding its code points would.
  for (int c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7E)
      t.bits[c] = kC0Set | kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet;
  add(kFragmentSet, " \"<>`");
  add(kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet, " \"#<>");
  add(kSpecialQuerySet, "'");
  add(kPathSet | kUserinfoSet, "?^`{}");
  add(kUserinfoSet, "/:;=@[\\]|");
  return t;
}

inline constexpr EncodeTable kEncodeTable = make_encode_table();

inline void append_encoded_byte(std::string& out, unsigned char c, std::uint8_t set) {
  if (kEncodeTable.bits[c] & set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

inline void append_encoded(std::string& out, std::string_view text, std::uint8_t set) {
  for (char c : text) append_encoded_byte(out, static_cast<unsigned char>(c), set);
}

constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Parses the host text between the authority's delimiters and writes its serialisation to `out`
// (IPv6 addresses with their brackets). `special` selects domain processing over the opaque host
// rules. On failure returns false and points `error` at a short description.
[[nodiscard]] bool parse_host(std::string_view input, bool special, std::string& out, const char*& error);

}  // namespace tvcore::url_detail
