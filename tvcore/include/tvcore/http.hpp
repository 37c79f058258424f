// The engine's HTTP client: GET requests over libcurl with the launcher's User-Agent, a connect
// time-out, a read time-out that restarts with every piece of data, redirects and HTTPS, and
// response bodies streamed in pieces to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvcore/cancel.hpp"

namespace tvcore {

class Url;

// The reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(int status) noexcept;
// The status as the engine writes it in error texts: "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

// A request that failed before or while its response arrived (connection, TLS, time-out, too
// many redirects, a body cut short). The description never begins with a status code, so that
// the retry rule cannot mistake it for an answer of the server.
struct HttpFailure {
  std::string description;
  // The caller's Cancel ended the transfer; the failure is not the server's.
  bool abandoned = false;
  // The server's certificate did not verify (an unknown issuer, self-signed, expired, revoked,
  // or made out for another name): asking again cannot succeed.
  bool certificate = false;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// The status line and headers of the final response (after redirects).
struct HttpResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, names as the server wrote them

  // The first header of that name (names compare without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Where a GET delivers its response. on_head is called once, before any body piece; returning
// false ends the transfer without reading the body. on_body is called for each piece of the
// body as it arrives; returning false ends the transfer. Both run on the calling thread.
struct HttpSink {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::span<const std::uint8_t>)> on_body;
};

enum class HttpEnd {
  complete,  // the whole response was delivered
  stopped,   // the sink declined the rest
};

struct HttpClientConfig {
  std::string user_agent;
  // Limit on setting up a connection: name resolution, TCP and TLS handshake.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // Limit on each wait for data once the request is sent: the response head and every piece
  // of the body. There is no limit on a transfer that keeps delivering data.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
  long max_redirects = 10;
};

// One client per Engine, shared by all its requests and threads. Requests made one after the
// other reuse connections; requests made at the same time run on separate connections.
class HttpClient {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, HttpFailure> create(HttpClientConfig config);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientConfig& config() const noexcept;

  // Sends a GET for `url` with the client's headers plus `headers` (for example Range) and
  // streams the response into `sink`. A raise of `cancel` ends the transfer within a few
  // milliseconds with an abandoned failure, also while no data arrives. Thread-safe.
  [[nodiscard]] std::expected<HttpEnd, HttpFailure> get(const Url& url, std::span<const HttpHeader> headers,
                                                        const HttpSink& sink, const Cancel& cancel) const;

 private:
  struct Impl;
  // The tests' client that also trusts a certificate authority of their own (the engine's
  // internal http_trust.hpp); the program cannot reach it.
  friend std::expected<std::shared_ptr<HttpClient>, HttpFailure> create_http_client_trusting(HttpClientConfig config,
                                                                                             std::string ca_pem);
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvcore
