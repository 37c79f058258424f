// The HTTP client against the local content server: status texts, streamed bodies and heads,
// ranges, redirects, time-outs, abandonment, connection reuse, and how a refused server
// certificate is told from other failures.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "content_server.hpp"
#include "http_trust.hpp"
#include "tvcore/cancel.hpp"
#include "tvcore/http.hpp"
#include "tvcore/url.hpp"

using namespace std::chrono_literals;
using testsupport::ContentServer;
using tvcore::HttpClient;
using tvcore::HttpClientConfig;
using tvcore::HttpEnd;
using tvcore::HttpHeader;
using tvcore::HttpResponseHead;
using tvcore::HttpSink;

namespace {

// Builds n lowercase letters by stepping 7 letters at a time and adding one extra step every 251
// bytes, so the text does not simply repeat every 26 bytes. For example, i = 0 gives 'a' and i = 1
// gives 'h'. At i = 251, (1757 + 1) % 26 = 16 gives 'q' where the plain cycle would give 'p'. A
// piece delivered at the wrong offset is then less likely to compare equal by chance.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// A text that does not parse fails the current test through EXPECT_TRUE. It still returns a fixed
// placeholder URL, so the caller can go on without testing an empty optional.
tvcore::Url parse(const std::string& text) {
  auto u = tvcore::Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(tvcore::Url::parse("http://invalid.test/").value());
}

// The default read time-out of 60 s is far longer than any test here waits. Only tests that pass a
// shorter one see time-outs. On failure the error text is recorded in the test and a null client
// is returned.
std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds read_timeout = 60s) {
  HttpClientConfig config;
  config.user_agent = testsupport::kUserAgent;
  config.read_timeout = read_timeout;
  auto client = HttpClient::create(config);
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().description);
  return client.value_or(nullptr);
}

// Records what a transfer delivers, and in which order.
struct Recorder {
  // The number of on_head calls. A successful transfer is expected to make exactly one.
  int heads = 0;
  // Set when a body piece arrives while no head has been seen yet. The tests expect it to stay
  // false.
  bool body_before_head = false;
  HttpResponseHead head;
  std::string body;
  std::size_t pieces = 0;

  // Both callbacks capture this and return true, so the transfer runs to its end. The Recorder
  // must therefore outlive every transfer given this sink.
  HttpSink sink() {
    return HttpSink{
        [this](const HttpResponseHead& h) {
          ++heads;
          head = h;
          return true;
        },
        [this](std::span<const std::uint8_t> piece) {
          // Checked before the append, so even the first piece is judged against the head count.
          if (heads == 0) body_before_head = true;
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          ++pieces;
          return true;
        },
    };
  }
};

// A transport or configuration failure must not read like a status text such as "404 Not Found".
// This looks only for the three codes a failed fetch would most plausibly show.
bool starts_with_status_code(const std::string& text) {
  return text.starts_with("401") || text.starts_with("403") || text.starts_with("404");
}

}  // namespace

// Each expected text is the code, a space, then the reason phrase. Codes without a known phrase
// get "<unknown status code>" instead, even inside known classes (299, 306) and beyond 599.
TEST(StatusText, CodeAndReasonPhrase) {
  const std::pair<int, std::string> cases[] = {
      {100, "100 Continue"},
      {200, "200 OK"},
      {204, "204 No Content"},
      {206, "206 Partial Content"},
      {304, "304 Not Modified"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  // status_text is called once per case and compared whole, so spacing and letter case are checked
  // as well.
  for (const auto& [code, text] : cases) EXPECT_EQ(tvcore::status_text(code), text);
}

// libcurl ends a refused handshake with CURLE_PEER_FAILED_VERIFICATION on every back end, but
// passes many of Schannel's verdicts on the certificate as a failed handshake, with the status
// only in its text. The texts are libcurl's, as it writes them.
TEST(CertificateFailure, CurlCodesAndSchannelStatuses) {
  // One libcurl result: its code, the error text libcurl gave, and whether the failure should
  // count as the server's certificate being refused.
  struct Case {
    CURLcode code;
    const char* detail;
    bool certificate;
  };
  const Case cases[] = {
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate", true},
      {CURLE_PEER_FAILED_VERIFICATION, "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
       true},
      {CURLE_SSL_CONNECT_ERROR,
       "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328) - The received certificate "
       "has expired.",
       true},
      {CURLE_SSL_CONNECT_ERROR,
       "schannel: next InitializeSecurityContext failed: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain "
       "was issued by an authority that is not trusted.",
       true},
      {CURLE_SSL_CONNECT_ERROR,
       "schannel: next InitializeSecurityContext failed: CRYPT_E_REVOKED (0x80092010) - The certificate is revoked.",
       true},
      {CURLE_SSL_CONNECT_ERROR,
       "schannel: next InitializeSecurityContext failed: Unknown error (0x800B010F) - The certificate's CN name does "
       "not match the passed value.",
       true},
      // A revocation check that could not be made says nothing about the certificate.
      {CURLE_SSL_CONNECT_ERROR,
       "schannel: next InitializeSecurityContext failed: Unknown error (0x80092012) - The revocation function was "
       "unable to check revocation for the certificate.",
       false},
      {CURLE_SSL_CONNECT_ERROR,
       "schannel: next InitializeSecurityContext failed: Unknown error (0x80092013) - The revocation function was "
       "unable to check revocation because the revocation server was offline.",
       false},
      {CURLE_SSL_CONNECT_ERROR, "schannel: failed to receive handshake, SSL/TLS connection failed", false},
      {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer in connection to localhost:443", false},
      {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", false},
      // A CA file of our own that cannot be read is not the server's fault.
      {CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /missing.pem", false},
  };
  // The detail text is streamed on failure, because several cases share the same code and differ
  // only in their text.
  for (const auto& c : cases) EXPECT_EQ(tvcore::is_certificate_failure(c.code, c.detail), c.certificate) << c.detail;
}

class HttpClientTest : public ::testing::Test {
 protected:
  ContentServer server;  // declared first: it outlives the clients and their open connections
  // A single client shared by a whole test, so later requests can reuse its connections.
  std::shared_ptr<HttpClient> client = make_client();
  // 1 MiB, large enough to arrive in more than one piece; DeliversTheHeadOnceBeforeTheBodyInPieces
  // checks for that.
  const std::string big = pattern(1 << 20);
  const tvcore::Cancel never;  // the Cancel of transfers that nothing calls off
};

TEST_F(HttpClientTest, DeliversTheHeadOnceBeforeTheBodyInPieces) {
  server.put("/big.bin", big);
  Recorder rec;
  // An empty header list: only the client's own headers go out.
  auto end = client->get(parse(server.url("/big.bin")), {}, rec.sink(), never);
  ASSERT_TRUE(end.has_value()) << end.error().description;
  EXPECT_EQ(*end, HttpEnd::complete);
  EXPECT_EQ(rec.heads, 1);
  EXPECT_FALSE(rec.body_before_head);
  EXPECT_EQ(rec.head.status, 200);
  // The name is asked in lower case here and capitalised in RangedRequests, so both tests rely on
  // the lookup ignoring case.
  EXPECT_EQ(rec.head.header("content-length"), std::to_string(big.size()));
  // More than one piece shows that the body is streamed to the sink rather than handed over whole.
  EXPECT_GT(rec.pieces, 1u);
  EXPECT_EQ(rec.body, big);
}

// For each case the server is switched to a range mode, one request with a Range header is sent,
// and the status, Content-Range and body are checked.
TEST_F(HttpClientTest, RangedRequests) {
  const std::string body = pattern(5000);
  struct Case {
    ContentServer::RangeMode mode;
    std::string range;
    int status;
    std::optional<std::string> content_range;
    std::string body;
  };
  const Case cases[] = {
      {ContentServer::RangeMode::honour, "bytes=1000-", 206, "bytes 1000-4999/5000", body.substr(1000)},
      {ContentServer::RangeMode::honour, "bytes=0-", 206, "bytes 0-4999/5000", body},
      {ContentServer::RangeMode::honour, "bytes=5000-", 416, "bytes */5000", ""},
      {ContentServer::RangeMode::ignore, "bytes=1000-", 200, std::nullopt, body},
      {ContentServer::RangeMode::unsatisfiable, "bytes=1000-", 416, "bytes */5000", ""},
  };
  server.put("/r.bin", body);
  for (const auto& c : cases) {
    // The mode is shown by its numeric value, which is enough to tell the five cases apart in a
    // failure.
    SCOPED_TRACE(c.range + " mode " + std::to_string(static_cast<int>(c.mode)));
    server.ranges("/r.bin", c.mode);
    const HttpHeader range[] = {{"Range", c.range}};
    Recorder rec;
    auto end = client->get(parse(server.url("/r.bin")), range, rec.sink(), never);
    ASSERT_TRUE(end.has_value()) << end.error().description;
    EXPECT_EQ(rec.head.status, c.status);
    const auto cr = rec.head.header("Content-Range");
    // The header lookup's result is turned into an optional string so a missing header compares
    // equal to std::nullopt.
    EXPECT_EQ(cr ? std::optional<std::string>(*cr) : std::nullopt, c.content_range);
    // A 416 answer's body is not checked, only its status and Content-Range.
    if (c.status != 416) {
      EXPECT_EQ(rec.head.header("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(rec.body, c.body);
    }
  }
  // One request reached the server per case, and the first one carried the range exactly as given.
  const auto seen = server.requests("/r.bin");
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].header("range"), "bytes=1000-");
}

TEST_F(HttpClientTest, SinkCanStopBeforeOrDuringTheBody) {
  server.put("/big.bin", big);
  const auto url = parse(server.url("/big.bin"));

  bool body_seen = false;
  // A head callback that returns false ends the transfer as stopped, not as an error, before any
  // body is delivered. The body callback returns true, the value of its assignment.
  auto declined = client->get(url, {},
                              HttpSink{[](const HttpResponseHead&) { return false; },
                                       [&](std::span<const std::uint8_t>) { return body_seen = true; }},
                              never);
  ASSERT_TRUE(declined.has_value()) << declined.error().description;
  EXPECT_EQ(*declined, HttpEnd::stopped);
  EXPECT_FALSE(body_seen);

  std::size_t received = 0;
  // The head callback is left empty. The transfer still reaches the body, so a missing head
  // callback does not stop it.
  auto stopped = client->get(url, {},
                             HttpSink{{},
                                      [&](std::span<const std::uint8_t> piece) {
                                        received += piece.size();
                                        return false;
                                      }},
                             never);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().description;
  EXPECT_EQ(*stopped, HttpEnd::stopped);
  EXPECT_GT(received, 0u);
  // Returning false from the first piece keeps the rest of the 1 MiB body from being delivered.
  EXPECT_LT(received, big.size());

  // The session of a stopped transfer serves the next request normally.
  Recorder rec;
  ASSERT_TRUE(client->get(url, {}, rec.sink(), never).has_value());
  EXPECT_EQ(rec.body, big);
}

TEST_F(HttpClientTest, TransportFailuresAreDescribedWithoutAStatusCode) {
  // The server in the inner scope is gone before any request, so closed_url leads to a server that
  // no longer answers.
  std::string closed_url;
  {
    ContentServer gone;
    closed_url = gone.url("/x");
  }
  // A 200 ms read time-out, so the two stall cases fail quickly.
  auto quick = make_client(200ms);
  server.put("/cut.bin", pattern(5000));
  // The body ends after 1000 of its 5000 bytes.
  server.cut_short("/cut.bin", 1000);
  server.put("/stall-head.bin", pattern(5000));
  // Without a byte count the stall comes before the head. The later call with 100 stalls after 100
  // body bytes.
  server.stall("/stall-head.bin");
  server.put("/stall-body.bin", pattern(5000));
  server.stall("/stall-body.bin", 100);
  // A path that redirects to itself, so following redirects can never reach a final answer.
  server.redirect("/loop", "/loop");

  struct Case {
    std::string name;
    std::string url;
    std::size_t body_bytes;  // bytes that arrive before the failure
    bool timed_out;
  };
  const Case cases[] = {
      {"closed port", closed_url, 0, false},
      {"body cut short", server.url("/cut.bin"), 1000, false},
      {"stall before the head", server.url("/stall-head.bin"), 0, true},
      {"stall inside the body", server.url("/stall-body.bin"), 100, true},
      {"redirect loop", server.url("/loop"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const auto start = std::chrono::steady_clock::now();
    // Each case uses the quick client, not the fixture's client with its 60 s time-out.
    auto end = quick->get(parse(c.url), {}, rec.sink(), never);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(end.has_value());
    const std::string& text = end.error().description;
    // Every failure text starts with "request to <url> failed: ", with the URL exactly as
    // requested.
    EXPECT_TRUE(text.starts_with("request to " + c.url + " failed: ")) << text;
    EXPECT_FALSE(starts_with_status_code(text)) << text;
    // These failures were neither called off by a Cancel nor caused by a refused certificate, so
    // both flags stay false.
    EXPECT_FALSE(end.error().abandoned);
    EXPECT_FALSE(end.error().certificate);
    EXPECT_EQ(rec.body.size(), c.body_bytes);
    if (c.timed_out) {
      // A time-out may not fire before 200 ms without data, and 5 s bounds how late it may come.
      EXPECT_GE(took, 200ms);
      EXPECT_LT(took, 5s);
      EXPECT_NE(text.find("read time-out"), std::string::npos) << text;
    }
  }
}

// The read time-out limits each wait for data, not the whole transfer. With 100-byte pieces 50 ms
// apart, 800 bytes take 8 pieces, about 400 ms in all, yet the line never goes 150 ms without
// data.
TEST_F(HttpClientTest, ReadTimeOutRestartsWithEveryPiece) {
#ifdef _WIN32
  // Under Wine the server's 50 ms pauses stretch past 150 ms on a busy machine; the same shape
  // with a wider time-out: about 1.2 s in all, never 500 ms without data.
  const auto timeout = 500ms;
  const std::size_t size = 2400;
#else
  const auto timeout = 150ms;
  const std::size_t size = 800;  // about 400 ms in all, never 150 ms without data
#endif
  // A client of its own, because the fixture's client has a 60 s time-out.
  auto quick = make_client(timeout);
  const std::string body = pattern(size);
  server.put("/slow.bin", body);
  server.trickle("/slow.bin", 100, 50ms);
  Recorder rec;
  const auto start = std::chrono::steady_clock::now();
  auto end = quick->get(parse(server.url("/slow.bin")), {}, rec.sink(), never);
  ASSERT_TRUE(end.has_value()) << end.error().description;
  // At least twice the time-out in all, so the transfer could only finish if the timer restarted
  // with each piece. For example, 2 × 150 ms = 300 ms against about 400 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * timeout);
  EXPECT_EQ(rec.body, body);
}

// A transfer that waits for data notices its Cancel within a few milliseconds, however it
// comes to be raised: by another thread, by a Cancel above it, or by its own deadline.
TEST_F(HttpClientTest, ACancelAbandonsAStalledRequestAtOnce) {
  // How the case's Cancel comes to be raised: directly, through its parent, or by its own
  // deadline.
  enum class By { Raise, Parent, Deadline };
  const struct {
    const char* name;
    By by;
    std::optional<std::size_t> stall_after;  // none: before the head
  } cases[] = {
      {"raised before the head", By::Raise, std::nullopt},
      {"raised inside the body", By::Raise, 1000},
      {"its parent raised", By::Parent, 1000},
      {"its deadline passed", By::Deadline, std::nullopt},
  };
  server.put("/stall.bin", big);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt stalls the response before its head; 1000 stalls it after the first 1000 body bytes.
    server.stall("/stall.bin", c.stall_after);
    // The count before this case, so the raiser waits for this case's request and not for one made
    // by an earlier case.
    const std::size_t before = server.request_count("/stall.bin");
    const tvcore::Cancel parent;
    // In the Deadline case the child carries a deadline 200 ms ahead and nothing raises it.
    // Otherwise it is a plain child, so raising the parent reaches it.
    const tvcore::Cancel cancel =
        c.by == By::Deadline ? parent.child(tvcore::Cancel::Clock::now() + 200ms) : parent.child();
    // The raise comes once the transfer waits: for the head, or for the body after its first
    // bytes.
    Recorder rec;
    HttpSink sink = rec.sink();
    std::atomic<std::size_t> received{0};
    // The wrapper counts bytes in an atomic that the raiser thread reads. It then passes each
    // piece on to a copy of the Recorder's own callback.
    sink.on_body = [&received, on_body = sink.on_body](std::span<const std::uint8_t> piece) {
      received += piece.size();
      return on_body(piece);
    };
    // Lets the raiser's wait loop end if get returns before the expected bytes arrive, so the join
    // below cannot hang.
    std::atomic<bool> returned{false};
    // The raiser waits until the server has seen this case's request, then for the stall point if
    // there is one, and only then raises. In the Deadline case it raises nothing.
    std::jthread raiser([&] {
      server.wait_for_requests("/stall.bin", before + 1);
      while (c.stall_after && received < *c.stall_after && !returned) std::this_thread::sleep_for(1ms);
      if (c.by == By::Raise) cancel.raise();
      if (c.by == By::Parent) parent.raise();
    });
    const auto start = std::chrono::steady_clock::now();
    auto end = client->get(parse(server.url("/stall.bin")), {}, sink, cancel);
    returned = true;
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE(end.error().abandoned);
    // When the stall comes after 1000 bytes the head was already delivered, so one head is
    // expected. When it comes before the head, none is.
    EXPECT_EQ(rec.heads, c.stall_after ? 1 : 0);
    EXPECT_LT(took, 2s);  // the read time-out is 60 s
    raiser.join();
    // Releases the stalled response before the next case sets a new stall on the same path.
    server.release("/stall.bin");
  }
}

TEST_F(HttpClientTest, SendsTheUserAgentAndExtraHeaders) {
  server.put("/doc", "x");
  // The name is given in lower case, and the server sees it as "Range".
  const HttpHeader extra[] = {{"range", "bytes=0-"}};
  Recorder rec;
  ASSERT_TRUE(client->get(parse(server.url("/doc")), extra, rec.sink(), never).has_value());
  ASSERT_TRUE(client->get(parse(server.url("/doc")), {}, rec.sink(), never).has_value());
  const auto seen = server.requests("/doc");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), testsupport::kUserAgent);
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-");
  EXPECT_EQ(seen[1].header("User-Agent"), testsupport::kUserAgent);
  EXPECT_EQ(seen[1].header("Range"), std::nullopt);  // extra headers belong to one request
}

TEST_F(HttpClientTest, RejectsHeadersThatWouldSplitTheRequest) {
  server.put("/doc", "x");
  // A CR LF inside a value would start a new header line. The request is refused before anything
  // reaches the server, so the count stays 0.
  const HttpHeader bad[] = {{"Range", "bytes=0-\r\nX-Evil: 1"}};
  Recorder rec;
  auto end = client->get(parse(server.url("/doc")), bad, rec.sink(), never);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(server.request_count("/doc"), 0u);

  // The same check applies to the user agent, but when the client is created.
  auto built = HttpClient::create(HttpClientConfig{.user_agent = "Tolvaren\r\nX-Evil: 1"});
  ASSERT_FALSE(built.has_value());
  // A configuration error must not read like a status text either.
  EXPECT_FALSE(starts_with_status_code(built.error().description));
}

TEST_F(HttpClientTest, FollowsRedirectsAndDeliversTheFinalHead) {
  server.put("/new.bin", "the new body");
  // Each of the five redirect statuses sends the request to the same final document.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string from = "/old-" + std::to_string(status);
    server.redirect(from, "/new.bin", status);
    Recorder rec;
    auto end = client->get(parse(server.url(from)), {}, rec.sink(), never);
    ASSERT_TRUE(end.has_value()) << end.error().description;
    // Only the final 200 head reaches the sink: no redirect head is delivered and no Location
    // header is kept.
    EXPECT_EQ(rec.heads, 1);
    EXPECT_EQ(rec.head.status, 200);
    EXPECT_EQ(rec.head.header("Location"), std::nullopt);
    EXPECT_EQ(rec.body, "the new body");
    // The old path is asked exactly once per status.
    EXPECT_EQ(server.request_count(from), 1u);
  }
}

TEST_F(HttpClientTest, ReusesConnectionsAndServesConcurrentRequests) {
  server.put("/big.bin", big);
  server.put("/small", "small");
  for (int i = 0; i < 3; ++i) {
    Recorder rec;
    ASSERT_TRUE(client->get(parse(server.url("/small")), {}, rec.sink(), never).has_value());
  }
  const auto seen = server.requests("/small");
  ASSERT_EQ(seen.size(), 3u);
  // Equal client ports across three requests in a row mean they shared one connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);

  std::atomic<int> good{0};
  {
    // The threads live in an inner scope, and each jthread joins when that scope ends, so good is
    // final before it is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 4; ++i) {
          Recorder rec;
          auto end = client->get(parse(server.url("/big.bin")), {}, rec.sink(), never);
          if (end && rec.body == big) ++good;
        }
      });
  }
  // 6 threads × 4 requests = 24 full, correct bodies from one shared client.
  EXPECT_EQ(good.load(), 24);
}
