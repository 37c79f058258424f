// Unicode helpers on ICU.
#include "tvcore/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tvcore {

namespace {

// Decodes one code point at `i`; advances `i`. Invalid sequences yield a negative value.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  // U8_NEXT moves i past one code point; for a bad sequence it sets c negative and still moves i
  // forward by at least one byte, so callers that loop on i always finish.
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// A negative value from a bad sequence is never white space, so trimming stops at invalid bytes.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_unicode(std::string_view text) noexcept {
  int32_t begin = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (begin < n) {
    int32_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // U8_PREV uses begin as its lower bound, so the backward scan never steps into the prefix
    // already trimmed.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower_full(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language-specific rules, and full lowercasing can change the length
  // of the string.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Picks 1 to 4 bytes by range. For example, c = 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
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

// Copies valid sequences byte for byte. Each stretch that U8_NEXT rejects becomes one U+FFFD, so
// "a\xFFb" comes out as "a", EF BF BD, "b".
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c = next_code_point(bytes, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace tvcore
