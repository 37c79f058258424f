// Whole-body fetches with retries, and signed documents fetched beside their signatures, against
// the local content server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "content_server.hpp"
#include "signing.hpp"
#include "clock.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/fetch.hpp"
#include "tvcore/http.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/url.hpp"

using namespace std::chrono_literals;
using testsupport::ContentServer;
using tvcore::ErrorKind;

namespace {

// Records a failed test when the text does not parse, but still returns a usable Url so the
// calling test can go on to its own checks.
tvcore::Url parse(const std::string& text) {
  auto u = tvcore::Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(tvcore::Url::parse("http://invalid.test/").value());
}

// The read time-out defaults to 60 s, far longer than any stall the tests wait through, so only
// the stall test shortening it to 200 ms ever hits it.
std::shared_ptr<tvcore::HttpClient> make_client(std::chrono::milliseconds read_timeout = 60s) {
  auto client = tvcore::HttpClient::create({.user_agent = testsupport::kUserAgent, .read_timeout = read_timeout});
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

// The defaults of 4 retries and a 1 ms base keep the retry cases fast. A failing fetch then makes
// 1 + 4 = 5 requests, the count several tests expect.
tvcore::RetryPolicy policy(std::uint32_t max_retries = 4, std::chrono::nanoseconds base = 1ms) {
  return tvcore::RetryPolicy{base, max_retries};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Each test gets a fresh server and client, so request counts and canned answers never carry over
// between tests.
class FetchTest : public ::testing::Test {
 protected:
  ContentServer server;  // declared first: it outlives the clients and their open connections
  std::shared_ptr<tvcore::HttpClient> client = make_client();
  const tvcore::Cancel never;  // the stop of fetches that nothing calls off
};

}  // namespace

TEST_F(FetchTest, StatusFailuresAndTheirRetries) {
  struct Case {
    int status;
    std::size_t times;  // how many requests fail before the file is served
    std::uint32_t max_retries;
    std::size_t requests;
    bool succeeds;
  };
  // Retried statuses cost 1 + max_retries requests: 500 with 4 retries makes 5, and with 0 retries
  // makes 1. 404, 403 and 401 end after the first request. 503 failing twice is served on the
  // third request, inside the 4 retries.
  const Case cases[] = {
      {404, ContentServer::always, 4, 1, false},
      {403, ContentServer::always, 4, 1, false},
      {401, ContentServer::always, 4, 1, false},
      {500, ContentServer::always, 4, 5, false},
      {500, ContentServer::always, 0, 1, false},
      {503, 2, 4, 3, true},
      {416, ContentServer::always, 4, 5, false},
      {429, ContentServer::always, 4, 5, false},
      {304, ContentServer::always, 4, 5, false},
      {302, ContentServer::always, 1, 2, false},  // a redirect without a location is an answer too
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own path, so the server's request count holds only that case's requests.
    const std::string path = "/doc-" + std::to_string(n++);
    SCOPED_TRACE(path + " status " + std::to_string(c.status));
    server.put(path, "document body");
    server.fail(path, c.status, c.times);
    const std::string url = server.url(path);
    auto got = tvcore::fetch_bytes(*client, policy(c.max_retries), parse(url), never);
    EXPECT_EQ(server.request_count(path), c.requests);
    if (c.succeeds) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, bytes("document body"));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), ErrorKind::Http);
      // The error text names the URL as requested, followed by the status text.
      EXPECT_EQ(got.error().text(), tvcore::status_text(c.status) + " for " + url);
    }
  }
}

// A 204 answer counts as success with an empty body and is not retried, so exactly one request is
// made.
TEST_F(FetchTest, NoContentIsAnEmptyBody) {
  server.fail("/empty", 204);
  auto got = tvcore::fetch_bytes(*client, policy(), parse(server.url("/empty")), never);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(server.request_count("/empty"), 1u);
}

TEST_F(FetchTest, TransportFailuresAreRetried) {
  server.put("/cut", std::string(1000, 'c'));
  // Without a count, every answer for this path is cut short. Each cut is a retryable transport
  // failure, so the default policy makes 5 requests before giving up.
  server.cut_short("/cut", 100);
  auto cut = tvcore::fetch_bytes(*client, policy(), parse(server.url("/cut")), never);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(tvcore::is_retryable(cut.error()));
  EXPECT_EQ(server.request_count("/cut"), 5u);

  server.put("/cut-once", std::string(1000, 'c'));
  // Only the first answer is cut, so the first retry gets the whole 1000 bytes.
  server.cut_short("/cut-once", 100, 1);
  auto recovered = tvcore::fetch_bytes(*client, policy(), parse(server.url("/cut-once")), never);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_EQ(recovered->size(), 1000u);
  EXPECT_EQ(server.request_count("/cut-once"), 2u);

  // Nothing listens on a closed port, so only the time spent shows the back-off waits
  // (20 + 40 ms before the two retries).
  std::string closed;
  {
    // The server is destroyed at the end of this block, so its URL points at a port with nothing
    // behind it.
    ContentServer gone;
    closed = gone.url("/x");
  }
  const auto start = std::chrono::steady_clock::now();
  auto refused = tvcore::fetch_bytes(*client, policy(2, 20ms), parse(closed), never);
  ASSERT_FALSE(refused.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(refused.error().text().starts_with("request to " + closed)) << refused.error().text();
}

TEST_F(FetchTest, StalledServerFailsAfterTheReadTimeOut) {
  server.put("/stall", "never sent");
  server.stall("/stall");
  const auto start = std::chrono::steady_clock::now();
  // A policy of zero retries allows a single attempt, so the time taken is about one read
  // time-out. It must be no less than 200 ms and far below 5 s.
  auto got = tvcore::fetch_bytes(*make_client(200ms), policy(0), parse(server.url("/stall")), never);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Http);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);
}

TEST_F(FetchTest, RedirectsAreFollowedAndErrorsNameTheRequestedUrl) {
  server.put("/new", "moved body");
  server.redirect("/old", "/new");
  // The redirect is followed to /new, and its body comes back as the result.
  auto got = tvcore::fetch_bytes(*client, policy(), parse(server.url("/old")), never);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, bytes("moved body"));

  server.redirect("/old-missing", "/missing");
  const std::string url = server.url("/old-missing");
  auto missing = tvcore::fetch_bytes(*client, policy(), parse(url), never);
  ASSERT_FALSE(missing.has_value());
  // The 404 comes from /missing, yet the message names /old-missing. It is not retried, so
  // /old-missing is requested only once.
  EXPECT_EQ(missing.error().to_string(), "HTTP error: 404 Not Found for " + url);
  EXPECT_EQ(server.request_count("/old-missing"), 1u);
}

TEST_F(FetchTest, SendsTheUserAgent) {
  server.put("/doc", "x");
  ASSERT_TRUE(tvcore::fetch_bytes(*client, policy(), parse(server.url("/doc")), never).has_value());
  const auto seen = server.requests("/doc");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("user-agent"), testsupport::kUserAgent);
}

// The stopper raises the stop 20 ms after the first 500. That is during the 30 s back-off wait, so
// the fetch must end as Cancelled well within 5 s, with no second request.
TEST_F(FetchTest, StopWakesTheBackOffWait) {
  server.fail("/down", 500);
  const tvcore::Cancel stop;
  std::jthread stopper([&] {
    server.wait_for_requests("/down", 1);
    std::this_thread::sleep_for(20ms);
    stop.raise();
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = tvcore::fetch_bytes(*client, policy(4, 30s), parse(server.url("/down")), stop);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server.request_count("/down"), 1u);
}

// The engine shares the fixture's client, uses the default retry policy and trusts only the test
// signer's key.
class SignedFetchTest : public FetchTest {
 protected:
  testsupport::TestSigner signer;
  tvcore::Engine engine;
  const std::string doc = "{\"schema\":1}\n";

  void SetUp() override {
    engine.http = client;
    engine.retry = policy();
    engine.keys = {signer.key()};
  }

  // The query of each request of `path`, in arrival order.
  std::vector<std::string> queries(std::string_view path) const {
    std::vector<std::string> out;
    // A query that is present but empty shows as "?", while no query at all shows as "". This
    // keeps the two cases apart when the results are compared.
    for (const auto& r : server.requests(path)) out.push_back(r.has_query ? "?" + r.query : "");
    return out;
  }
};

// Bodies are capped before they are kept: a signature text at 64 KiB, a document at 256 MiB.
// Before, a 300 MiB ".sig" was read whole into memory.
TEST_F(SignedFetchTest, BodiesPastTheirLimitFailWithoutBeingReadFurther) {
  struct Case {
    const char* name;
    bool announced;  // Content-Length, or chunked transfer coding
  };
  // The oversized signature is served once with its length announced and once chunked, so the cap
  // must act in both cases. The expected text shows kSignatureLimit is 65536.
  for (const Case c : {Case{"announced", true}, Case{"chunked", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + c.name + ".json";
    server.put(path, doc);
    server.put(path + ".sig", std::string(tvcore::kSignatureLimit + 1, 'A'));
    if (!c.announced) server.without_length(path + ".sig");
    auto got = tvcore::fetch_signed(engine, parse(server.url(path)));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().to_string(),
              "HTTP error: response of " + server.url(path + ".sig") + " is larger than 65536 bytes");
  }
  // At the limit the text is read; it is no signature, so the check refuses it.
  server.put("/at.json", doc);
  // Exactly kSignatureLimit bytes are accepted as a body, so the limit is inclusive. The failure
  // then comes from verification, not from size.
  server.put("/at.json.sig", std::string(tvcore::kSignatureLimit, 'A'));
  auto at = tvcore::fetch_signed(engine, parse(server.url("/at.json")));
  ASSERT_FALSE(at.has_value());
  EXPECT_EQ(at.error().kind(), ErrorKind::BadSignature);
}

TEST_F(FetchTest, DocumentBodyPastTheLimitFails) {
  server.put("/big", std::string(1001, 'x'));
  server.without_length("/big");
  // The last argument caps the body. With chunked coding, 1001 bytes against a cap of 1000 fails,
  // while a cap of 1001 returns the whole body.
  auto got = tvcore::fetch_bytes(*client, policy(0), parse(server.url("/big")), never, 1000);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "HTTP error: response of " + server.url("/big") + " is larger than 1000 bytes");
  auto whole = tvcore::fetch_bytes(*client, policy(0), parse(server.url("/big")), never, 1001);
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  EXPECT_EQ(whole->size(), 1001u);
  EXPECT_EQ(tvcore::kDocumentLimit, 256u * 1024 * 1024);
}

TEST_F(SignedFetchTest, ReturnsTheBytesAndTheSignatureTextAsServed) {
  // Leading blanks and a trailing CRLF around the base64 still verify. The returned signature
  // keeps that text exactly as served.
  const std::string sig = " \t" + signer.sign_base64(doc) + "\r\n";
  server.put("/m.json", doc);
  server.put("/m.json.sig", sig);
  auto got = tvcore::fetch_signed(engine, parse(server.url("/m.json")));
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->bytes, bytes(doc));
  EXPECT_EQ(got->signature, sig);
  EXPECT_EQ(server.request_count("/m.json"), 1u);
  EXPECT_EQ(server.request_count("/m.json.sig"), 1u);
}

TEST_F(SignedFetchTest, SecondAttemptCarriesOneNocacheStampOnBothUrls) {
  server.put("/m.json", doc);
  // The signature is for different bytes, so both attempts fail verification. The result is
  // BadSignature after two requests of each URL.
  server.put("/m.json.sig", signer.sign_base64("another document"));
  const auto before = tvcore::now_millis();
  auto got = tvcore::fetch_signed(engine, parse(server.url("/m.json")));
  const auto after = tvcore::now_millis();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::BadSignature);

  const auto doc_queries = queries("/m.json");
  const auto sig_queries = queries("/m.json.sig");
  ASSERT_EQ(doc_queries.size(), 2u);
  ASSERT_EQ(sig_queries.size(), 2u);
  EXPECT_EQ(doc_queries[0], "");
  EXPECT_EQ(sig_queries[0], "");
  // The second attempt adds one query to both URLs. Its value after "?nocache=" is a millisecond
  // stamp taken during the call.
  EXPECT_EQ(doc_queries[1], sig_queries[1]);
  ASSERT_TRUE(doc_queries[1].starts_with("?nocache=")) << doc_queries[1];
  // substr(9) skips the nine characters of "?nocache=". stoull then reads the stamp, which must
  // lie between the readings taken before and after the call.
  const auto stamp = std::stoull(doc_queries[1].substr(9));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(SignedFetchTest, SucceedsOnTheSecondAttempt) {
  server.put("/m.json", doc);
  server.put("/m.json.sig", signer.sign_base64(doc));
  // put_next serves the stale signature to the first request only. The second attempt gets the
  // real one and verifies, giving 2 requests per URL.
  server.put_next("/m.json.sig", signer.sign_base64("a stale document"));
  auto got = tvcore::fetch_signed(engine, parse(server.url("/m.json")));
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->bytes, bytes(doc));
  EXPECT_EQ(server.request_count("/m.json"), 2u);
  EXPECT_EQ(server.request_count("/m.json.sig"), 2u);
}

TEST_F(SignedFetchTest, RequestFailureOfTheSecondAttemptIsReportedAsIs) {
  server.put("/m.json", doc);
  // The first document request gets the queued body, which fails verification against the stale
  // signature. The second attempt's request then gets the 404, reported with its nocache URL
  // rather than as BadSignature.
  server.put_next("/m.json", doc);
  server.fail("/m.json", 404);
  server.put("/m.json.sig", signer.sign_base64("a stale document"));
  const std::string url = server.url("/m.json");
  auto got = tvcore::fetch_signed(engine, parse(url));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(got.error().text().starts_with("404 Not Found for " + url + "?nocache=")) << got.error().text();
}

TEST_F(SignedFetchTest, RetryableFailuresCostOneAttemptOfFiveRequests) {
  server.put("/m.json", doc);
  server.fail("/m.json", 500);
  server.put("/m.json.sig", signer.sign_base64(doc));
  auto got = tvcore::fetch_signed(engine, parse(server.url("/m.json")));
  ASSERT_FALSE(got.has_value());
  // A 500 is retried inside the first attempt, making 5 requests. Its failure ends fetch_signed at
  // once, with no nocache attempt and a single signature request.
  EXPECT_EQ(got.error().text(), "500 Internal Server Error for " + server.url("/m.json"));
  EXPECT_EQ(server.request_count("/m.json"), 5u);
  EXPECT_EQ(server.request_count("/m.json.sig"), 1u);
}

TEST_F(SignedFetchTest, SignatureFailureAbandonsTheStalledDocumentRequest) {
  server.put("/m.json", doc);
  server.stall("/m.json");
  server.stall("/m.json.sig");
  server.fail("/m.json.sig", 404);
  const std::string sig_url = server.url("/m.json.sig");

  auto pending =
      std::async(std::launch::async, [&] { return tvcore::fetch_signed(engine, parse(server.url("/m.json"))); });
  // Both requests are seen while neither has been answered, so the document and its signature are
  // fetched at the same time.
  ASSERT_TRUE(server.wait_for_requests("/m.json", 1));
  ASSERT_TRUE(server.wait_for_requests("/m.json.sig", 1));
  const auto released = std::chrono::steady_clock::now();
  server.release("/m.json.sig");  // the signature answers 404; the document stays stalled
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - released, 2s);  // the read time-out is 60 s
  auto got = pending.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "HTTP error: 404 Not Found for " + sig_url);
  EXPECT_EQ(server.request_count("/m.json"), 1u);
  EXPECT_EQ(server.request_count("/m.json.sig"), 1u);
}

// The command's stop and the user's cancel below it each end both halves at once.
TEST_F(SignedFetchTest, TheStopOrTheUserCancelAbandonsBothRequests) {
  for (const bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stop" : "user's cancel");
    // Each pass uses a copy of the engine with a fresh stop, and the user's cancel is made a child
    // of it. This lets raising either one be tested on its own.
    tvcore::Engine local = engine;
    local.stop = tvcore::Cancel();
    local.cancel = local.stop.child();
    server.put("/m.json", doc);
    server.put("/m.json.sig", signer.sign_base64(doc));
    server.stall("/m.json");
    server.stall("/m.json.sig");
    // The same paths are reused across passes, so the wait counts requests beyond those already
    // made.
    const std::size_t before = server.request_count("/m.json");
    auto pending =
        std::async(std::launch::async, [&] { return tvcore::fetch_signed(local, parse(server.url("/m.json"))); });
    ASSERT_TRUE(server.wait_for_requests("/m.json", before + 1));
    ASSERT_TRUE(server.wait_for_requests("/m.json.sig", before + 1));
    const auto raised = std::chrono::steady_clock::now();
    (by_stop ? local.stop : local.cancel).raise();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);  // the read time-out is 60 s
    // The stalled answers are released only after the check, so the server does not keep the
    // stalled requests open past the test.
    server.release("/m.json");
    server.release("/m.json.sig");
    auto got = pending.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
  }
}

TEST_F(SignedFetchTest, QueryOfTheDocumentUrlIsKeptFirstAndReplacedThen) {
  // The signature URL is the full text plus ".sig", so here it names the same path with the
  // query "v=3.sig": the server answers the document for it, which does not verify.
  server.put("/doc.json", doc);
  // The first attempt sends "?v=3" and "?v=3.sig". The second replaces the query with the same
  // nocache stamp on both URLs, making four requests on /doc.json in all.
  auto got = tvcore::fetch_signed(engine, parse(server.url("/doc.json?v=3")));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::BadSignature);
  auto q = queries("/doc.json");
  ASSERT_EQ(q.size(), 4u);
  // Only the first two are sorted, because the document and signature requests of one attempt can
  // arrive in either order.
  std::sort(q.begin(), q.begin() + 2);
  EXPECT_EQ(q[0], "?v=3");
  EXPECT_EQ(q[1], "?v=3.sig");
  EXPECT_TRUE(q[2].starts_with("?nocache=")) << q[2];
  EXPECT_EQ(q[2], q[3]);
}

TEST_F(SignedFetchTest, UnparsableSignatureUrlFailsBeforeAnyRequest) {
  // Without a path the ".sig" suffix lands in the port.
  const auto document = parse("foo://127.0.0.1:" + std::to_string(server.port()));
  // Appending ".sig" to an href with no path puts the suffix into the port, so parsing fails.
  // fetch_signed must report that exact parse error with kind Other.
  const auto expected = tvcore::Url::parse(document.href() + ".sig");
  ASSERT_FALSE(expected.has_value());
  auto got = tvcore::fetch_signed(engine, document);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Other);
  EXPECT_EQ(got.error().to_string(), expected.error());
}
