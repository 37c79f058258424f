// URLs parsed and serialised by the rules of the WHATWG URL Standard, and the joining of a
// document path to the content server's base URL.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tvcore/error.hpp"

namespace tvcore {

class Url {
 public:
  // Parses `input` (absolute, or relative to `base` when one is given). On failure the error is
  // a short description of why the text is not a URL.
  [[nodiscard]] static std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation ("href").
  const std::string& href() const noexcept { return href_; }
  std::string_view scheme() const;    // "https" (lower case, no colon)
  std::string_view protocol() const;  // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;  // host and, when present, ":" and the port
  std::string_view hostname() const;
  std::string_view port() const;  // empty for the default port or none
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?" followed by the query
  std::string_view hash() const;    // "" or "#" followed by the fragment
  std::string origin() const;
  std::optional<std::string_view> query() const;  // without "?"; none when the URL has no query

  // Sets the query to `query` (percent-encoded as the parser's query state does; nullopt removes
  // it). The fragment stays.
  void set_query(std::optional<std::string_view> query);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  std::string href_;
  // Component boundaries inside href_, filled by the parser.
  struct Offsets {
    std::size_t scheme_end = 0;  // index of ':'
    std::size_t username_begin = 0, username_end = 0;
    std::size_t password_begin = 0, password_end = 0;
    std::size_t host_begin = 0, host_end = 0;
    std::size_t port_begin = 0, port_end = 0;  // port digits, empty when absent
    std::size_t path_begin = 0, path_end = 0;
    std::size_t query_begin = std::string::npos;     // index of '?', npos when absent
    std::size_t fragment_begin = std::string::npos;  // index of '#', npos when absent
    bool has_host = false;
    bool opaque_path = false;  // the path is one text, not a list of segments ("mailto:x")
  } off_;
  friend class UrlParser;
};

// The URL of `path` below `base`: trailing "/" removed from the base, one "/", the path; parsed
// as an absolute URL; only http and https are accepted.
[[nodiscard]] Result<Url> url_join(std::string_view base, std::string_view path);

}  // namespace tvcore
