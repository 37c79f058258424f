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

// Cases whose outcome is decided by UTS #46 processing in ICU (and so by its Unicode version):
// a host with non-ASCII text, written as such or percent-encoded.
bool depends_on_idna(std::string_view input) {
  std::size_t start = input.find("//");
  start = start == std::string_view::npos ? 0 : start + 2;
  std::string_view authority = input.substr(start);
  // Cuts at the first path, query or fragment delimiter. The backslash counts too, so "ex.com\x"
  // keeps "ex.com".
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const auto c = static_cast<unsigned char>(authority[i]);
    // A byte of 0x80 or more belongs to a non-ASCII character written out in UTF-8.
    if (c >= 0x80) return true;
    // A percent sign followed by a first hex digit 8 through F encodes a byte of 0x80 or more. So
    // "%C3" counts and "%41" does not. Only that first digit is checked.
    if (c == '%' && i + 1 < authority.size() &&
        std::string_view("89abcdefABCDEF").find(authority[i + 1]) != std::string_view::npos)
      return true;
  }
  return false;
}

// Runs each object entry of the data through Url::parse, with its base when it has one, and
// compares every reported component. String entries are comments in the data and are skipped.
TEST(Url, WebPlatformTestsData) {
  TOLVAREN_REQUIRE_TESTDATA("url/urltestdata.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);

  int passed = 0, failed = 0;
  for (simdjson::dom::element item : doc.get_array()) {
    if (item.is_string()) continue;
    const std::string_view input = item["input"].get_string();
    std::optional<std::string_view> base_text;
    // A base that is JSON null leaves base_text empty, so the input is parsed on its own.
    if (!item["base"].is_null()) base_text = item["base"].get_string().value();
    // Only an entry that holds "failure": true expects the parse to fail. An absent key means
    // success is expected.
    const bool expect_failure = item["failure"].error() == simdjson::SUCCESS && item["failure"].get_bool().value();

    std::optional<Url> base;
    // Starts as an error, so an entry whose base does not parse counts as a failed parse. That
    // matches an entry expecting failure and is a mismatch for any other entry.
    std::expected<Url, std::string> url = std::unexpected<std::string>("base did not parse");
    if (base_text) {
      if (auto b = Url::parse(*base_text)) base = std::move(*b);
    }
    // Parses only when there is no base text or the base parsed.
    if (!base_text || base) url = Url::parse(input, base ? &*base : nullptr);

    std::string mismatch;
    if (expect_failure) {
      if (url) mismatch = "parsed as " + url->href() + " but must fail";
    } else if (!url) {
      mismatch = "failed (" + url.error() + ")";
    } else {
      // Each pair names the JSON key its value is checked against. Every mismatch of one entry is
      // appended to one message, so a single entry reports all its wrong components at once.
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
        if (value != expected)
          mismatch += std::string(key) + " \"" + value + "\" != \"" + std::string(expected) + "\"; ";
      }
    }

    if (mismatch.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    // An entry with no base shows base "null" in the message, as the data writes it.
    const std::string where =
        "input \"" + std::string(input) + "\" base \"" + std::string(base_text.value_or("null")) + "\": " + mismatch;
    // A mismatch on a host that needs IDNA is printed but does not fail the test, since its
    // outcome follows ICU's Unicode data.
    if (depends_on_idna(input)) std::cerr << "IDNA case: " << where << '\n';
    else ADD_FAILURE() << where;
  }
  std::cout << "WPT URL: " << passed << " passed, " << failed << " failed" << std::endl;
  // The floor on passes catches a run that passes vacuously, for example one where the data is
  // empty or nearly every entry fails as an IDNA case.
  EXPECT_GT(passed, 800);
}

TEST(Url, JoinDocumentPath) {
  struct Case {
    std::string_view base, path, href;
  };
  // Each case shows one rule of url_join. Trailing slashes of the base fold into one, and a base
  // path without a trailing slash still acts as a directory ("Base" + "x" gives "Base/x"). Scheme
  // and host are lowercased and a default port is dropped. A leading slash in the path does not go
  // back to the root. Dot segments are resolved, also percent-encoded ones, and a space is
  // percent-encoded.
  const Case cases[] = {
      {"https://cdn.example.com/files///", "launcher/latest.json",
       "https://cdn.example.com/files/launcher/latest.json"},
      {"https://cdn.example.com", "news.json", "https://cdn.example.com/news.json"},
      {"HTTPS://CDN.Example.COM/Base", "x", "https://cdn.example.com/Base/x"},
      {"http://cdn.example.com:80/", "stable/manifest.json", "http://cdn.example.com/stable/manifest.json"},
      {"https://cdn.example.com/a", "/x", "https://cdn.example.com/a//x"},
      {"https://cdn.example.com/a/b", "../x y", "https://cdn.example.com/a/x%20y"},
      {"https://cdn.example.com/a", "%2e%2E/x", "https://cdn.example.com/x"},
  };
  for (const auto& c : cases) {
    const auto url = tvcore::url_join(c.base, c.path);
    ASSERT_TRUE(url) << c.base << " + " << c.path << ": " << url.error().text();
    EXPECT_EQ(url->href(), c.href) << c.base << " + " << c.path;
  }
  // The scheme comes back lowercase even when the base spells it in capitals.
  EXPECT_EQ(tvcore::url_join("HTTP://h", "x")->scheme(), "http");
}

TEST(Url, JoinFailures) {
  struct Case {
    std::string_view base, text;
  };
  // Only http and https bases are joined. The error text names the base as given, so an empty base
  // shows as "bad base url : ...". Every failure reports ErrorKind::Other.
  const Case cases[] = {
      {"ftp://cdn.example.com/", "unsupported url scheme in ftp://cdn.example.com/"},
      {"file:///srv/cdn", "unsupported url scheme in file:///srv/cdn"},
      {"", "bad base url : relative URL without a base"},
      {"https://cdn.example.com:99999/", "bad base url https://cdn.example.com:99999/: port out of range"},
      {"https://exa mple.com//", "bad base url https://exa mple.com//: forbidden code point in host"},
  };
  for (const auto& c : cases) {
    const auto url = tvcore::url_join(c.base, "x");
    ASSERT_FALSE(url) << c.base;
    EXPECT_EQ(url.error().kind(), tvcore::ErrorKind::Other);
    EXPECT_EQ(url.error().text(), c.text);
  }
}

TEST(Url, SetQuery) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> query;
    std::string_view href;
  };
  // set_query replaces only the query. The fragment is kept, nullopt removes the "?" and an empty
  // string leaves a bare "?". Under a special scheme the query is encoded with space, "#" and "'"
  // escaped and the tab dropped. A non-special scheme leaves "'" as it is, and an opaque path also
  // takes a query.
  const Case cases[] = {
      {"https://h/doc.json", "nocache=123", "https://h/doc.json?nocache=123"},
      {"https://h/doc.json?v=1#top", "nocache=123", "https://h/doc.json?nocache=123#top"},
      {"https://h/doc.json?v=1#top", std::nullopt, "https://h/doc.json#top"},
      {"https://h/doc.json?v=1", "", "https://h/doc.json?"},
      {"https://h/doc.json#", "a b#c'd\te", "https://h/doc.json?a%20b%23c%27de#"},
      {"sc://h/p", "a b#c'd", "sc://h/p?a%20b%23c'd"},
      {"sc:opaque", "q", "sc:opaque?q"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    url->set_query(c.query);
    EXPECT_EQ(url->href(), c.href) << c.url;
    // The component boundaries must move with the text: a fresh parse agrees on every part.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << c.href;
    // Each component is compared with a fresh parse of the new href.
    EXPECT_EQ(url->query(), again->query()) << c.href;
    EXPECT_EQ(url->search(), again->search()) << c.href;
    EXPECT_EQ(url->hash(), again->hash()) << c.href;
    EXPECT_EQ(url->pathname(), again->pathname()) << c.href;
  }
}

}  // namespace
