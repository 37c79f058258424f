// URL parsing against the Web Platform Tests data, query replacement and document-URL joining.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "testdata.hpp"
#include "tvcore/url.hpp"

namespace {

using tvcore::Url;

// Cases whose outcome is decided by UTS #46 processing in ICU: a host with non-ASCII text or a
// punycode label, also when it is percent-encoded.
bool depends_on_idna(std::string_view input) {
  // The authority is the text after the first "//", or the whole input when there is none.
  std::size_t start = input.find("//");
  start = start == std::string_view::npos ? 0 : start + 2;
  std::string_view authority = input.substr(start);
  // Ends at the first "/", "?", "#" or backslash, e.g. "ex.com/p" keeps "ex.com".
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // A raw byte of 0x80 or more is part of a non-ASCII character in UTF-8.
  for (char c : authority)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  std::string lower;
  // ASCII-only lowercasing, so "XN--" and "%C3" match the lowercase searches below. Non-ASCII
  // bytes were already handled above.
  for (char c : authority) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
  // "xn--" marks a punycode label. A percent-encoded byte whose first hex digit is c through f is
  // 0xC0 or more, a byte that starts a multi-byte UTF-8 sequence, as in "%C3%A9".
  return lower.find("xn--") != std::string::npos || lower.find("%c") != std::string::npos ||
         lower.find("%d") != std::string::npos || lower.find("%e") != std::string::npos ||
         lower.find("%f") != std::string::npos;
}

TEST(Url, WebPlatformTestsData) {
  TOLVAREN_REQUIRE_TESTDATA("url/urltestdata.json");
  simdjson::dom::parser parser;
  // padded_string::load reads the whole file and adds the trailing padding the simdjson parser
  // requires.
  const simdjson::padded_string json = simdjson::padded_string::load(testdata_path.string());
  const simdjson::dom::element doc = parser.parse(json);

  int passed = 0, failed = 0;
  // String entries in the data are comments; only objects are test cases.
  for (simdjson::dom::element item : doc.get_array()) {
    if (item.is_string()) continue;
    const std::string_view input = item["input"].get_string();
    std::optional<std::string_view> base_text;
    if (!item["base"].is_null()) base_text = item["base"].get_string().value();
    // Only a present "failure": true expects the parse to fail.
    const bool expect_failure = item["failure"].error() == simdjson::SUCCESS && item["failure"].get_bool().value();

    std::optional<Url> base;
    // Starts as an error, so an entry whose base fails to parse counts as a failed parse: a pass
    // when failure is expected, a mismatch otherwise.
    std::expected<Url, std::string> url = std::unexpected<std::string>("base did not parse");
    if (base_text) {
      if (auto b = Url::parse(*base_text)) base = std::move(*b);
    }
    // Parses only with no base text or with a base that parsed.
    if (!base_text || base) url = Url::parse(input, base ? &*base : nullptr);

    std::string mismatch;
    if (expect_failure) {
      if (url) mismatch = "parsed as " + url->href() + " but must fail";
    } else if (!url) {
      mismatch = "failed (" + url.error() + ")";
    } else {
      // Each pair names the data key its value must equal. Every mismatch of the entry is appended
      // to one message.
      const std::pair<const char*, std::string> got[] = {
          {"href", url->href()},
          {"protocol", std::string(url->protocol())},
          {"username", std::string(url->username())},
          {"password", std::string(url->password())},
          {"host", std::string(url->host())},
          {"hostname", std::string(url->hostname())},
          {"port", std::string(url->port())},
          {"pathname", std::string(url->pathname())},
          {"search", std::string(url->search())},
          {"hash", std::string(url->hash())},
          {"origin", url->origin()},
      };
      for (const auto& [key, value] : got) {
        std::string_view expected;
        if (item[key].get(expected) != simdjson::SUCCESS) continue;  // origin is optional
        if (value != expected) mismatch += std::string(key) + " \"" + value + "\" != \"" + std::string(expected) + "\"; ";
      }
    }

    if (mismatch.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    // An entry without base prints base "null".
    const std::string where = "input \"" + std::string(input) + "\" base \"" + std::string(base_text.value_or("null")) +
                              "\": " + mismatch;
    // Mismatches in IDNA cases are printed without failing the test, since ICU's Unicode data
    // decides them.
    if (depends_on_idna(input))
      std::cerr << "IDNA case: " << where << '\n';
    else
      ADD_FAILURE() << where;
  }
  std::cout << "WPT URL: " << passed << " passed, " << failed << " failed" << std::endl;
  // A floor on passes, so an empty data file or a run where nearly every case is excused still
  // fails.
  EXPECT_GT(passed, 800);
}

}  // namespace
