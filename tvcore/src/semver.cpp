// Semantic versions: the strict parser and the two orders.
#include "semver.hpp"

#include <algorithm>
#include <limits>

namespace tvcore {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view id) noexcept { return std::all_of(id.begin(), id.end(), is_digit); }

// Printable ASCII other than the space is shown in quotes; anything else, the space included,
// becomes two hex digits, so a tab reads "byte 0x09".
std::string describe(char c) {
  if (c >= 0x21 && c <= 0x7E) return std::string("\"") + c + "\"";
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// One left-to-right pass in which every step moves pos_ past what it accepted. run() keeps to the
// fixed order major, dot, minor, dot, patch, then an optional "-" part and an optional "+" part,
// and fails on the first error.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<SemVer, std::string> run() {
    SemVer v;
    if (auto e = number("major", v.major); !e.empty()) return std::unexpected(e);
    if (auto e = expect_dot("major"); !e.empty()) return std::unexpected(e);
    if (auto e = number("minor", v.minor); !e.empty()) return std::unexpected(e);
    if (auto e = expect_dot("minor"); !e.empty()) return std::unexpected(e);
    if (auto e = number("patch", v.patch); !e.empty()) return std::unexpected(e);
    if (at_end()) return v;
    // After the patch number, only "-" or "+" may follow. Any other character falls through to the
    // error at the end of run().
    if (text_[pos_] == '-') {
      ++pos_;
      if (auto e = identifiers("pre-release", true, v.pre); !e.empty()) return std::unexpected(e);
      if (at_end()) return v;
    }
    // After a pre-release, pos_ rests on the "+" that stopped identifiers(), so build metadata may
    // still follow the pre-release here.
    if (text_[pos_] == '+') {
      ++pos_;
      if (auto e = identifiers("build metadata", false, v.build); !e.empty()) return std::unexpected(e);
      if (at_end()) return v;
    }
    // Positions count bytes from zero: "1.2.3x" gives unexpected "x" at position 5.
    return std::unexpected("unexpected " + describe(text_[pos_]) + " at position " + std::to_string(pos_));
  }

 private:
  bool at_end() const noexcept { return pos_ == text_.size(); }

  // Each step answers an empty text on success, the reason otherwise.
  std::string number(std::string_view what, std::uint64_t& out) {
    const std::size_t begin = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    const std::string_view digits = text_.substr(begin, pos_ - begin);
    if (digits.empty()) {
      return "expected the " + std::string(what) + " version number " +
             (at_end() ? std::string("at the end") : "at " + describe(text_[pos_]));
    }
    // A lone "0" is accepted; "01" or "00" is refused.
    if (digits.size() > 1 && digits.front() == '0')
      return "leading zero in the " + std::string(what) + " version number";
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // value * 10 + d fits exactly when value <= (kMax - d) / 10. Example: with value
      // 1844674407370955161, d = 5 passes (the bound is 1844674407370955161) and yields kMax,
      // while d = 6 is refused (the bound is 1844674407370955160).
      if (value > (kMax - d) / 10) return "the " + std::string(what) + " version number does not fit in 64 bits";
      value = value * 10 + d;
    }
    out = value;
    return {};
  }

  std::string expect_dot(std::string_view after) {
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      return {};
    }
    return "expected \".\" after the " + std::string(after) + " version number" +
           (at_end() ? std::string() : ", found " + describe(text_[pos_]));
  }

  // Dot-separated identifiers up to "+" (pre-release only) or the end.
  std::string identifiers(std::string_view what, bool pre, std::vector<std::string>& out) {
    for (;;) {
      const std::size_t begin = pos_;
      while (!at_end() && is_ident_char(text_[pos_])) ++pos_;
      const std::string_view id = text_.substr(begin, pos_ - begin);
      // This catches a trailing separator or a doubled dot, as in "1.2.3-", "1.2.3+" or
      // "1.2.3-a..b"; begin is where the identifier should have started.
      if (id.empty()) return "empty " + std::string(what) + " identifier at position " + std::to_string(begin);
      // The leading-zero rule holds only for pre-release identifiers: build metadata such as
      // "+001" is accepted.
      if (pre && id.size() > 1 && id.front() == '0' && is_numeric(id))
        return "leading zero in the numeric pre-release identifier \"" + std::string(id) + "\"";
      out.emplace_back(id);
      if (at_end()) return {};
      const char c = text_[pos_];
      if (c == '.') {
        ++pos_;
        continue;
      }
      // Inside build metadata a second "+" is not allowed and falls through to the error below.
      if (pre && c == '+') return {};
      return "unexpected " + describe(c) + " in the " + std::string(what) + " at position " + std::to_string(pos_);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Two numeric identifiers by length, then as text: without leading zeros that is their order as
// numbers, and it needs no limit on their size.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Length decides first, so "9" < "10" even though "9" > "10" as text.
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a <=> b;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_numeric(a);
  const bool bn = is_numeric(b);
  if (an && bn) return compare_numeric(a, b);
  // Numeric identifiers rank below alphanumeric ones, so "1.0.0-2" < "1.0.0-a".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;  // bytes, unsigned: ASCII order
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // If all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Both lists are empty or both are non-empty here; two empty lists compare equal.
  return compare_lists(a.pre, b.pre);
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) { return Parser(text).run(); }

// The strong result converts to weak_ordering. Build metadata is never looked at here, so
// "1.0.0+a" and "1.0.0+b" are equivalent.
std::weak_ordering semver_precedence(const SemVer& a, const SemVer& b) { return compare_precedence(a, b); }

std::strong_ordering semver_order(const SemVer& a, const SemVer& b) {
  // Build lists are compared only when precedence ties, so "1.0.0+a" < "1.0.0+b" here.
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // No metadata is the empty list, which the prefix rule puts below any metadata.
  return compare_lists(a.build, b.build);
}

}  // namespace tvcore
