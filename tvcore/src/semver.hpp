// Semantic versions (SemVer 2.0.0): the strict text form, SemVer's precedence, and the total
// order that the launcher uses to decide whether a release is newer, in which build metadata
// counts as well.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tvcore {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when there is none
  std::vector<std::string> build;  // build metadata identifiers, empty when there is none

  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as SemVer's grammar has it: decimal numbers
// without leading zeros, non-empty dot-separated identifiers of [0-9A-Za-z-], numeric
// pre-release identifiers without leading zeros. Nothing else is allowed (no "v", no white
// space). MAJOR, MINOR and PATCH must fit in 64 bits: a larger number is refused although the
// grammar allows it, because the versions are compared as numbers. Numeric pre-release
// identifiers have no such limit. The error says what is wrong.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

// SemVer's precedence: core numbers, then pre-release (a version without one is greater);
// build metadata is ignored, so two versions that differ only there are equivalent.
std::weak_ordering semver_precedence(const SemVer& a, const SemVer& b);

// Precedence, and where that is equal, build metadata: none is less than any; identifiers in
// turn (two numeric ones by length, then as text; numeric below alphanumeric; alphanumeric by
// ASCII text); when one list is a prefix of the other, the longer one is greater. Equal only for
// equal versions.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

}  // namespace tvcore
