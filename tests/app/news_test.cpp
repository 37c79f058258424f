// get_news: the fetched document, the cache of the last good array, and the offline answer.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "file_size_limit.hpp"

namespace fs = std::filesystem;
using testsupport::Outcome;

namespace {

// Fixture for get_news. The cache file path below is used both to seed the cache and to check what
// the command left in it afterwards.
class News : public testsupport::CommandTest {
 public:
  // The retries keep their count and their doubling, at a hundredth of the product's pace.
  News() { waits.news_base_delay = std::chrono::milliseconds(10); }
  fs::path cache_file() const { return cache_folder() / "news.json"; }
  void cache(const std::string& text) { testsupport::write_file(cache_file(), text); }
  // The exact 404 message for the news address. The rejection JSON is compared whole against it,
  // so this text must match the network layer's wording byte for byte.
  std::string not_found() const { return "HTTP error: 404 Not Found for " + server.url("/news.json"); }
};

// Each case starts from a cache of "[1]", so cache_after shows whether the fetched body replaced
// it. An array is answered re-serialized compact but cached verbatim, spacing and trailing newline
// included. A non-array value is answered but leaves "[1]" in place.
TEST_F(News, FetchedDocuments) {
  const struct {
    const char* name;
    std::string body;
    std::string answer;
    std::string cache_after;  // the cache starts as "[1]"
  } cases[] = {
      {"empty array replaces the cache", "[]", R"({"items":[],"offline":false})", "[]"},
      {"pretty array is answered compact and cached byte for byte", "[ {\"title\": \"Olá\",\n \"n\": 1.50} ]\n",
       R"({"items":[{"title":"Olá","n":1.50}],"offline":false})", "[ {\"title\": \"Olá\",\n \"n\": 1.50} ]\n"},
      {"an object is answered but not cached", R"({"a":1})", R"({"items":{"a":1},"offline":false})", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reseeded in every pass because the previous case may have overwritten the cache.
    cache("[1]");
    server.put("/news.json", c.body);
    const Outcome outcome = call("get_news");
    EXPECT_EQ(outcome.json, c.answer);
    EXPECT_EQ(read_file(cache_file()), c.cache_after);
  }
}

// Markup is not JSON. The command rejects with code "json" instead of falling back to the cached
// copy, and that copy stays untouched.
TEST_F(News, AnHtmlPageIsInvalidEvenWithACache) {
  cache(R"([{"title":"old"}])");
  server.put("/news.json", "<html><body>maintenance</body></html>");
  const Outcome outcome = call("get_news");
  ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
  EXPECT_EQ(outcome.code(), "json");
  EXPECT_TRUE(outcome.message().starts_with("news.json inválido: ")) << outcome.message();
  EXPECT_EQ(read_file(cache_file()), R"([{"title":"old"}])");
}

// Nothing is served at the news address, so every fetch gets a 404. A cache holding any JSON
// value, array or not, becomes the offline answer. A missing or unparsable cache lets the network
// rejection through.
TEST_F(News, AFailedFetchFallsBackToTheCache) {
  const struct {
    const char* name;
    std::optional<std::string> cached;
    std::string answer;  // or the rejection's message with code "network"
    bool offline;
  } cases[] = {
      {"cached array", R"([{"title":"old"}])", R"({"items":[{"title":"old"}],"offline":true})", true},
      {"any cached value", "{\"hand\": \"written\"}", R"({"items":{"hand":"written"},"offline":true})", true},
      {"no cache", std::nullopt, "", false},
      {"a cache that is not JSON", "[{\"title\":", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the folder keeps an earlier case's cache from answering for this one.
    fs::remove_all(cache_folder());
    if (c.cached) cache(*c.cached);
    // Counting from the current total isolates this call's requests from the earlier passes of the
    // loop.
    const std::size_t before = server.request_count("/news.json");
    const Outcome outcome = call("get_news");
    EXPECT_EQ(server.request_count("/news.json"), before + 1);  // a 404 is not retried
    if (c.offline) {
      EXPECT_EQ(outcome.json, c.answer);
    } else {
      ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
      EXPECT_EQ(outcome.json, R"({"code":"network","message":")" + not_found() + R"("})");
    }
  }
}

// A cache write that the disk cuts short must not cost the last good copy.
TEST_F(News, AFailedCacheWriteKeepsTheLastGoodCopy) {
  // The good copy is already written before the size limit applies below, so only the later cache
  // write is cut short.
  const std::string good = R"([{"title":"a good old item"}])";
  cache(good);
  std::string longer = "[";
  // 200 items of 16 bytes, 199 commas and two brackets make 3401 bytes, far past the 16-byte
  // limit.
  for (int i = 0; i < 200; ++i) longer += std::string(i ? "," : "") + R"({"title":"item"})";
  longer += "]";
  server.put("/news.json", longer);
  {
    // The limit is scoped to this block, so it is lifted again before the cache is read back
    // below.
    testsupport::FileSizeLimit disk_full(16);
    if (!disk_full.available()) GTEST_SKIP() << "no file size limit here";
    const Outcome outcome = call("get_news");
    ASSERT_EQ(outcome.kind, Outcome::Kind::Answer) << outcome.json;
    // A failed cache write does not turn the fetched feed into an error: the answer still says
    // online.
    EXPECT_TRUE(outcome.json.ends_with(",\"offline\":false}"));
  }
  EXPECT_EQ(read_file(cache_file()), good);
  // A 404 now forces the offline path, which proves that the surviving copy is the one the
  // fallback reads.
  server.fail("/news.json", 404);
  EXPECT_EQ(call("get_news").json, R"({"items":[{"title":"a good old item"}],"offline":true})");
}

// News comes unsigned: a feed past the limit fails as a fetch does, without being read to its
// end, and is not cached; the last good copy stays and is what the page gets.
TEST_F(News, AFeedPastTheLimitIsRefusedAndNotCached) {
  constexpr std::size_t limit = 1024 * 1024;
  // Head and tail are fixed, so the run of 'a' letters makes up the difference. For example, the
  // limit gives 1048576 minus both lengths letters.
  const auto feed = [](std::size_t size) {  // a JSON array of exactly `size` bytes
    const std::string head = R"([{"title":"t","markdown":")", tail = R"("}])";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  const std::string good = R"([{"title":"a good old item"}])";
  const std::string too_large =
      "HTTP error: response of " + server.url("/news.json") + " is larger than " + std::to_string(limit) + " bytes";
  const struct {
    const char* name;
    std::size_t size;
    std::optional<std::string> cached;
    bool accepted;
  } cases[] = {
      {"at the limit", limit, good, true},
      {"one byte past it, with a cache", limit + 1, good, false},
      {"one byte past it, without a cache", limit + 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_folder());
    if (c.cached) cache(*c.cached);
    const std::string body = feed(c.size);
    server.put("/news.json", body);
    const Outcome outcome = call("get_news");
    if (c.accepted) {
      EXPECT_EQ(outcome.json, R"({"items":)" + body + R"(,"offline":false})");
      EXPECT_EQ(read_file(cache_file()), body);
    } else if (c.cached) {
      EXPECT_EQ(outcome.json, R"({"items":)" + *c.cached + R"(,"offline":true})");
      EXPECT_EQ(read_file(cache_file()), *c.cached);
    } else {
      ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
      EXPECT_EQ(outcome.json, R"({"code":"network","message":")" + too_large + R"("})");
      // Without a cache, no cache file is created from the oversized body.
      EXPECT_FALSE(fs::exists(cache_file()));
    }
  }
}

TEST_F(News, AnUnavailableServerIsRetriedBeforeTheCacheIsUsed) {
  cache("[]");
  server.fail("/news.json", 503);
  // The time is taken around the single call, so the lower bound covers every back-off inside it.
  const auto begin = std::chrono::steady_clock::now();
  const Outcome outcome = call("get_news");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(outcome.json, R"({"items":[],"offline":true})");
  // Five requests are the first try plus four retries of the 503.
  EXPECT_EQ(server.request_count("/news.json"), 5u);
  // Four back-offs, each twice the one before: 1, 2, 4 and 8 times the base delay.
  EXPECT_GE(took, 15 * *waits.news_base_delay);
}

// The default NetworkWaits leaves the base delay empty, so only the fixture's 10 ms setting
// shortens the back-offs.
TEST_F(News, TheProductRetriesAtTheEnginesOwnPace) {
  EXPECT_FALSE(launcher::NetworkWaits{}.news_base_delay.has_value());
}

}  // namespace
