// Host parsing for URLs: IPv6 and IPv4 addresses in all their written forms, opaque hosts of
// non-special schemes, and domains through ICU's UTS #46 processing.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "url_internal.hpp"

namespace tvcore::url_detail {

namespace {

// Code points that may not appear in any host, and the wider set that may not appear in a domain.
constexpr bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  const std::size_t n = in.size();
  std::size_t p = 0;
  int piece = 0;
  int compress = -1;
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return false;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return false;
        }
        if (!is_ascii_digit(at(p))) return false;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return false;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- IPv4 ----

// Values above this are all equally out of range; saturating keeps the arithmetic defined.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// One dotted part: decimal, octal with a leading "0", or hexadecimal after "0x".
bool parse_ipv4_number(std::string_view in, std::uint64_t& value) {
  if (in.empty()) return false;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] | 0x20) == 'x') {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : in) {
    const int c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      d = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return false;
      d = c - '0';
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return true;
}

// True when the last label (ignoring one trailing dot) is a number, which makes the whole host
// an IPv4 address or a failure.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  if (digits) return true;
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view in, std::uint32_t& address) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  std::uint64_t numbers[4];
  int count = 0;
  for (;;) {
    const std::size_t dot = in.find('.');
    const std::string_view part = in.substr(0, dot);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    in.remove_prefix(dot + 1);
  }
  for (int i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
}

// ---- Domains ----

struct IdnaCloser {
  void operator()(UIDNA* p) const noexcept { uidna_close(p); }
};

// Created once; ICU's UTS #46 objects are immutable and safe to share between threads.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return idna.get();
}

// Label-length, empty-label and hyphen findings do not make a URL host invalid: DNS length
// limits and hyphen placement are not checked for URLs.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool domain_to_ascii_icu(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x3FFFFFFF) return false;
  const auto length = static_cast<int32_t>(domain.size());
  std::size_t capacity = domain.size() * 4 + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(capacity);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<std::size_t>(written) + 1;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(static_cast<std::size_t>(written));
    return true;
  }
  return false;
}

// An all-ASCII domain is its lower-case form: when UTS #46 accepts it that is what it returns,
// and when it rejects it (an "xn--" label that does not decode to a valid label) the domain is
// still taken lower-cased, as browsers do. So only non-ASCII domains go through ICU.
bool needs_idna(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool parse_domain(std::string_view input, std::string& out, const char*& error) {
  // Percent-decode first; the decoded bytes are UTF-8 (invalid sequences fail in ICU).
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
          is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
        decoded.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(input[i + 2]))));
        i += 2;
      } else {
        decoded.push_back(input[i]);
      }
    }
    domain = decoded;
  }

  if (needs_idna(domain)) {
    if (!domain_to_ascii_icu(domain, out)) {
      error = "invalid international domain name";
      return false;
    }
  } else {
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = ascii_lower(domain[i]);
  }
  if (out.empty()) {
    error = "empty host";
    return false;
  }
  for (char c : out) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) {
      error = "forbidden code point in host";
      return false;
    }
  }
  if (ends_in_number(out)) {
    std::uint32_t address;
    if (!parse_ipv4(out, address)) {
      error = "invalid IPv4 address";
      return false;
    }
    out.clear();
    serialize_ipv4(address, out);
  }
  return true;
}

bool parse_opaque_host(std::string_view input, std::string& out, const char*& error) {
  for (char c : input) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) {
      error = "forbidden code point in host";
      return false;
    }
  }
  out.clear();
  append_encoded(out, input, kC0Set);
  return true;
}

}  // namespace

bool parse_host(std::string_view input, bool special, std::string& out, const char*& error) {
  if (!input.empty() && input.front() == '[') {
    std::array<std::uint16_t, 8> address;
    if (input.size() < 2 || input.back() != ']' || !parse_ipv6(input.substr(1, input.size() - 2), address)) {
      error = "invalid IPv6 address";
      return false;
    }
    out.clear();
    serialize_ipv6(address, out);
    return true;
  }
  if (!special) return parse_opaque_host(input, out, error);
  return parse_domain(input, out, error);
}

}  // namespace tvcore::url_detail
