// A content server for network tests: serves files from memory on 127.0.0.1 and can misbehave
// on request (fail with a status, cut a body short, stall, trickle, ignore or refuse ranges,
// redirect), while it records every request it receives; over HTTPS with a certificate of a
// TestCa (test_ca.hpp), it also counts its TLS handshakes. Thread-safe.
//
//   testsupport::ContentServer server;
//   server.put("/a/manifest.json", bytes);
//   server.fail("/a/manifest.json.sig", 500, 2);   // the next two requests answer 500
//   ... server.url("/a/manifest.json") ...
//   EXPECT_EQ(server.request_count("/a/manifest.json.sig"), 3u);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvaren_version.h"

namespace testsupport {

// The user agent that the clients of the tests and benchmarks send: the launcher's own.
inline constexpr const char* kUserAgent = "TolvarenLauncher/" TOLVAREN_VERSION;

struct TlsIdentity;

class ContentServer {
 public:
  static constexpr std::size_t always = std::numeric_limits<std::size_t>::max();

  enum class RangeMode {
    honour,         // "bytes=N-" and "bytes=N-M" answer 206 with Content-Range
    ignore,         // a Range header is ignored: 200 with the full body
    unsatisfiable,  // every ranged request answers 416
  };

  struct Request {
    std::string path;   // decoded path, without the query
    std::string query;  // raw text after "?", empty when there is none
    bool has_query = false;
    std::vector<std::pair<std::string, std::string>> headers;
    int remote_port = 0;  // the client's port: equal ports mean a reused connection

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
  };

  ContentServer();  // listening on a free port of 127.0.0.1 when it returns
  // Listening on that port of 127.0.0.1 (a free one for 0); a port that is taken aborts.
  explicit ContentServer(std::uint16_t port);
  // HTTPS on a free port of 127.0.0.1, with that certificate and key.
  explicit ContentServer(const TlsIdentity& tls);
  ~ContentServer();  // releases every stalled request, then stops
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  std::uint16_t port() const noexcept;
  std::string base_url() const;                  // "http://127.0.0.1:PORT" or "https://localhost:PORT"
  std::string url(std::string_view path) const;  // base_url() + path

  // The file served at `path` (a path that begins with "/"). Unknown paths answer 404.
  void put(std::string path, std::string_view body);
  void put(std::string path, std::span<const std::uint8_t> body);
  void remove(std::string_view path);

  // The next `times` requests of `path` answer `status` (with a short text body, none for 1xx,
  // 204 and 304). Queued answers are used in the order they were added, before the file.
  void fail(std::string path, int status, std::size_t times = always);
  // The next `times` requests of `path` answer 200 with `body` instead of the file.
  void put_next(std::string path, std::string_view body, std::size_t times = 1);
  // Requests of `path` answer `status` with a Location header.
  void redirect(std::string path, std::string location, int status = 302);

  void ranges(std::string path, RangeMode mode);
  // Bodies of `path` announce their full length but only `bytes` are sent before the
  // connection is closed.
  void cut_short(std::string path, std::size_t bytes, std::size_t times = always);
  // Requests of `path` hang until release(path) or the server's end: before anything is sent
  // when `after_bytes` is empty, otherwise after the head and that many body bytes.
  void stall(std::string path, std::optional<std::size_t> after_bytes = std::nullopt);
  void release(std::string_view path);
  // Bodies of `path` go out in pieces of `piece` bytes with a pause of `pause` before each.
  void trickle(std::string path, std::size_t piece, std::chrono::milliseconds pause);
  // Bodies of `path` go out with chunked transfer coding, so that no length is announced.
  void without_length(std::string path);
  // Drops every rule above that `path` has (queued answers, redirect, ranges, cut, stall,
  // trickle, no length), letting its stalled requests go; its file and its requests stay.
  void forget(std::string_view path);

  // TLS handshakes begun, refused ones included (0 over plain HTTP). A handshake that fails
  // makes no request.
  std::size_t tls_handshakes() const;
  std::size_t request_count(std::string_view path) const;
  std::vector<Request> requests(std::string_view path) const;
  // Waits until `path` has received at least `count` requests; false after `timeout`.
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  ContentServer(std::uint16_t port, const TlsIdentity* tls);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
