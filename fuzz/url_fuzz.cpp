// Fuzzes the URL parser: arbitrary bytes, alone and against bases of every kind. A URL that
// parses must serialise to a text that parses back to the same URL, part for part, and replacing
// its query must keep that true.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/invariant.hpp"
#include "tvcore/url.hpp"

namespace {

using tvcore::Url;

[[noreturn]] void broken(const char* what, std::string_view a, std::string_view b) {
  platform::invariant_failed(std::string(what) + "\n  first:  " + std::string(a) + "\n  second: " + std::string(b));
}

void check_same(const Url& a, const Url& b) {
  const std::string_view parts_a[] = {a.href(),     a.protocol(), a.username(), a.password(), a.host(),
                                      a.hostname(), a.port(),     a.pathname(), a.search(),   a.hash()};
  const std::string_view parts_b[] = {b.href(),     b.protocol(), b.username(), b.password(), b.host(),
                                      b.hostname(), b.port(),     b.pathname(), b.search(),   b.hash()};
  for (std::size_t i = 0; i < std::size(parts_a); ++i)
    if (parts_a[i] != parts_b[i]) broken("a component differs after reparsing", parts_a[i], parts_b[i]);
  if (a.query() != b.query()) broken("the query differs after reparsing", a.href(), b.href());
  if (a.origin() != b.origin()) broken("the origin differs after reparsing", a.origin(), b.origin());
}

void check_reparse(const Url& url) {
  const auto again = Url::parse(url.href());
  if (!again) broken("the serialisation does not parse", url.href(), again.error());
  check_same(url, *again);
}

void check(std::string_view input, const Url* base) {
  auto url = Url::parse(input, base);
  if (!url) return;
  check_reparse(*url);
  // The input itself as a query: whatever it holds, the URL stays stable.
  url->set_query(input);
  check_reparse(*url);
  url->set_query(std::nullopt);
  check_reparse(*url);
}

const Url& base_at(std::size_t i) {
  static const Url bases[] = {
      *Url::parse("https://user:pass@example.com:8080/dir/file?q=1#frag"),
      *Url::parse("file:///C:/dir/file"),
      *Url::parse("sc://host/a/b"),
      *Url::parse("sc:opaque?q#f"),
      *Url::parse("web+x:/.//p/q"),
  };
  return bases[i % std::size(bases)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  for (std::size_t i = 0; i < 5; ++i) check(input, &base_at(i));
  return 0;
}
