// Semantic versions: the public SemVer test strings and precedence examples, the 64-bit limit on
// the core numbers, and the launcher's total order with build metadata.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

#include "testdata.hpp"
#include "semver.hpp"

using tvcore::parse_semver;
using tvcore::SemVer;

namespace {

// Parses text that the test expects to be valid; on failure it records a non-fatal failure with
// the parser's error and returns a default SemVer, so the rest of the test keeps running.
SemVer must_parse(std::string_view text) {
  auto v = parse_semver(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v.value_or(SemVer{});
}

// Copies each string of a JSON array into an owned std::string, because the string views that
// simdjson hands out point into the parser's buffer.
std::vector<std::string> strings(simdjson::dom::element array) {
  std::vector<std::string> out;
  for (simdjson::dom::element e : array.get_array()) out.emplace_back(std::string_view(e.get_string().value()));
  return out;
}

// Whether MAJOR, MINOR and PATCH of a grammatical version all fit in 64 bits, judged on the text.
bool core_fits_64_bits(std::string_view text) {
  // The core ends at the first "-" or "+", since core digits contain neither; with no suffix,
  // find_first_of gives npos and substr keeps the whole text.
  const std::string_view core = text.substr(0, text.find_first_of("-+"));
  std::size_t begin = 0;
  // Visits each dot-separated field: for "1.2.3" the slices are "1", "2" and "3", and begin
  // becomes 6, past the size of 5, which ends the loop.
  while (begin <= core.size()) {
    std::size_t end = core.find('.', begin);
    if (end == std::string_view::npos) end = core.size();
    const std::string_view digits = core.substr(begin, end - begin);
    // 18446744073709551615 is 2^64 - 1. Any field of 21 or more digits is too large, and a
    // 20-digit field can be compared as text because both strings have the same length. So
    // "18446744073709551616" fails while "18446744073709551615" passes.
    if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615")) return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

// Each valid string must parse, except those whose core number exceeds 64 bits. Those must fail
// with the 64-bit error instead.
TEST(SemVer, PublicValidAndInvalidStrings) {
  TOLVAREN_REQUIRE_TESTDATA("semver/semver_validity.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);
  std::size_t too_large = 0;
  for (const std::string& text : strings(doc["valid"])) {
    auto v = parse_semver(text);
    // The size check runs on the text, separately from the parser, so it can decide which of the
    // two outcomes to expect.
    if (core_fits_64_bits(text)) {
      EXPECT_TRUE(v.has_value()) << text << ": " << v.error();
    } else {
      // Grammatical, but beyond what the launcher compares as numbers.
      ++too_large;
      ASSERT_FALSE(v.has_value()) << text;
      // Checks the reason by a substring of the error message, so other wording in the message may
      // change.
      EXPECT_NE(v.error().find("does not fit in 64 bits"), std::string::npos) << text << ": " << v.error();
    }
  }
  // The valid list in the test data must contain exactly one string with an oversized core number.
  EXPECT_EQ(too_large, 1u);
  // Every string in the invalid list must be rejected.
  for (const std::string& text : strings(doc["invalid"])) EXPECT_FALSE(parse_semver(text).has_value()) << text;
}

// Each example must split its pre-release and build parts at the dots into the identifier lists
// given in the data. The test also requires every example's major to be 1.
TEST(SemVer, PublicExamplesSplitIntoIdentifiers) {
  TOLVAREN_REQUIRE_TESTDATA("semver/semver_precedence.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);
  for (simdjson::dom::element example : doc["valid_examples"].get_array()) {
    const std::string text(std::string_view(example["version"].get_string().value()));
    const SemVer v = must_parse(text);
    EXPECT_EQ(v.major, 1u) << text;
    EXPECT_EQ(v.pre, strings(example["prerelease"])) << text;
    EXPECT_EQ(v.build, strings(example["build"])) << text;
  }
}

TEST(SemVer, PublicPrecedenceChainsAndEqualPairs) {
  TOLVAREN_REQUIRE_TESTDATA("semver/semver_precedence.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);
  std::size_t pairs = 0;
  // Each chain lists versions in strictly increasing precedence, so every earlier version is
  // compared with every later one in both directions.
  for (simdjson::dom::element chain : doc["chains"].get_array()) {
    const std::vector<std::string> versions = strings(chain["versions"]);
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const SemVer a = must_parse(versions[i]);
      // Reflexivity: each version is equivalent to itself under precedence.
      EXPECT_EQ(tvcore::semver_precedence(a, a), std::weak_ordering::equivalent) << versions[i];
      // pairs counts only ordered pairs with i < j, so a chain of n versions adds n(n-1)/2.
      for (std::size_t j = i + 1; j < versions.size(); ++j, ++pairs) {
        const SemVer b = must_parse(versions[j]);
        EXPECT_EQ(tvcore::semver_precedence(a, b), std::weak_ordering::less) << versions[i] << " < " << versions[j];
        EXPECT_EQ(tvcore::semver_precedence(b, a), std::weak_ordering::greater) << versions[j] << " > " << versions[i];
        // Without build metadata the launcher's order is precedence.
        EXPECT_EQ(tvcore::semver_order(a, b), std::strong_ordering::less) << versions[i] << " < " << versions[j];
        // Checks the launcher's strong order in the reverse direction, to catch a one-sided
        // comparison.
        EXPECT_EQ(tvcore::semver_order(b, a), std::strong_ordering::greater) << versions[j] << " > " << versions[i];
      }
    }
  }
  // Total i < j pairs over all chains in the data; a changed data file shows up here.
  EXPECT_EQ(pairs, 38u);
  std::size_t equal = 0;
  for (simdjson::dom::element pair : doc["equal_precedence"].get_array()) {
    const std::string with_build(std::string_view(pair["a"].get_string().value()));
    const std::string without(std::string_view(pair["b"].get_string().value()));
    const SemVer a = must_parse(with_build);
    const SemVer b = must_parse(without);
    // Precedence ignores build metadata, so a version with metadata ties with the same version
    // without it.
    EXPECT_EQ(tvcore::semver_precedence(a, b), std::weak_ordering::equivalent) << with_build << " ~ " << without;
    // The launcher's order does look at the metadata: some is more than none.
    EXPECT_EQ(tvcore::semver_order(a, b), std::strong_ordering::greater) << with_build << " > " << without;
    EXPECT_EQ(tvcore::semver_order(b, a), std::strong_ordering::less) << without << " < " << with_build;
    ++equal;
  }
  // The data holds exactly four equal-precedence pairs.
  EXPECT_EQ(equal, 4u);
}

TEST(SemVer, TextForm) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"v1.0.0", false},
      {"V1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"1.0.0\n", false},
      {"1. 0.0", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-a.", false},
      {"1.0.0+a.", false},
      {"1.0.0-+a", false},
      {"1.0.0-a+b+c", false},
      {"1.0.0-é", false},
      {"1.0.0-a_b", false},
      {"1.0.0.0", false},
      {"", false},
      {"00.0.0", false},
      {"+1.0.0", false},
      {"-1.0.0", false},
      {"0.0.0", true},
      {"1.0.0-0", true},
      {"1.0.0-00a", true},  // alphanumeric: leading zeros allowed
      {"1.0.0-a.-", true},
      {"1.0.0+001", true},  // build metadata may have leading zeros
      {"1.0.0+-.-", true},
      {"1.0.0-a-b+c-d", true},
      {"1.0.0-99999999999999999999999999", true},  // pre-release numbers have no size limit
  };
  // Validity alone is checked here; the error text is not.
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << '"' << c.text << '"';
}

TEST(SemVer, CoreNumbersUpTo64Bits) {
  // 2^64 - 1 is accepted in each of the three core fields.
  const SemVer max = must_parse("18446744073709551615.18446744073709551615.18446744073709551615");
  EXPECT_EQ(max.major, 18446744073709551615u);
  EXPECT_EQ(max.minor, 18446744073709551615u);
  EXPECT_EQ(max.patch, 18446744073709551615u);
  // Each core field in turn is pushed just past 2^64 - 1. The last two texts are a 20-digit value
  // above the limit and a 21-digit value that begins with the maximum.
  for (std::string_view text : {"18446744073709551616.0.0", "0.18446744073709551616.0", "0.0.18446744073709551616",
                                "0.0.99999999999999999999", "0.0.184467440737095516150"}) {
    auto v = parse_semver(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_NE(v.error().find("does not fit in 64 bits"), std::string::npos) << text << ": " << v.error();
  }
  const SemVer v = must_parse("10.20.30-rc.1+b.7");
  // Compares every field, build included: dots split "rc.1" into {"rc", "1"} and "b.7" into {"b",
  // "7"}.
  EXPECT_EQ(v, (SemVer{10, 20, 30, {"rc", "1"}, {"b", "7"}}));
}

// Each pair is in increasing order of the launcher's order; `same_precedence` marks pairs that
// differ only in build metadata.
TEST(SemVer, LauncherOrder) {
  struct Case {
    std::string_view lower, higher;
    bool same_precedence;
  };
  const Case cases[] = {
      {"0.4.0", "0.4.1", false},
      {"0.9.9", "0.10.0", false},
      {"18446744073709551614.0.0", "18446744073709551615.0.0", false},
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0-2", "1.0.0-10", false},
      {"1.0.0-18446744073709551615", "1.0.0-99999999999999999999", false},
      {"1.0.0-999", "1.0.0-a", false},
      {"1.0.0-Z", "1.0.0-a", false},
      {"1.0.0-a", "1.0.0-a.0", false},
      {"1.0.0-a.b", "1.0.0-a.b.c", false},
      // Precedence decides before metadata is looked at.
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2", false},
      {"1.0.0-rc.1+zzz", "1.0.0", false},
      {"1.0.0+zzz", "1.0.1", false},
      // Metadata: none below any; numbers by length, then text; numbers below words; ASCII;
      // the longer list above its prefix.
      {"1.0.0", "1.0.0+0", true},
      {"1.0.0-a", "1.0.0-a+0", true},
      {"1.0.0+2", "1.0.0+10", true},
      {"1.0.0+9", "1.0.0+01", true},
      {"1.0.0+01", "1.0.0+10", true},
      {"1.0.0+999", "1.0.0+a", true},
      {"1.0.0+0a", "1.0.0+a", true},
      {"1.0.0+B", "1.0.0+a", true},
      {"1.0.0+a", "1.0.0+a.0", true},
      {"1.0.0+a.1", "1.0.0+a.b", true},
  };
  for (const auto& c : cases) {
    const SemVer lo = must_parse(c.lower);
    const SemVer hi = must_parse(c.higher);
    // Each case checks the order both ways, plus lower against itself.
    EXPECT_EQ(tvcore::semver_order(lo, hi), std::strong_ordering::less) << c.lower << " < " << c.higher;
    EXPECT_EQ(tvcore::semver_order(hi, lo), std::strong_ordering::greater) << c.higher << " > " << c.lower;
    EXPECT_EQ(tvcore::semver_order(lo, lo), std::strong_ordering::equal) << c.lower;
    // Pairs marked same_precedence tie under precedence; all others must already be ordered by
    // precedence.
    const std::weak_ordering expected = c.same_precedence ? std::weak_ordering::equivalent : std::weak_ordering::less;
    EXPECT_EQ(tvcore::semver_precedence(lo, hi), expected) << c.lower << " vs " << c.higher;
  }
}
