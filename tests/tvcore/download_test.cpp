// Object downloads into a store folder against the local content server: reuse, resume and
// restart, the size limit, short bodies, cancellation, retries, the verifying finalize with zstd
// streams, and what the counters hold after each outcome.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content_server.hpp"
#include "links.hpp"
#include "platform/entry.hpp"
#include "testdata.hpp"
#include "download.hpp"
#include "hash.hpp"
#include "tvcore/http.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ContentServer;
using tvcore::ErrorKind;
using tvcore::FileEntry;

namespace {

// The same n and seed always give the same bytes, and another seed gives different bytes of the
// same length, which the tests use as wrong content that still passes a size check. Even 4096-byte
// blocks repeat the text from an offset set by the seed; odd blocks take the generator's output.
std::string pattern(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Half random, half repeated text, so that zstd has something to do on both kinds.
  for (std::size_t i = 0; i < n; ++i) s[i] = (i / 4096) % 2 ? static_cast<char>(gen()) : "tolvaren "[(i + seed) % 9];
  return s;
}

std::string zstd_frame(std::string_view data) {
  // ZSTD_compressBound is the worst-case compressed size, so the buffer always suffices and is
  // trimmed to the real length afterwards.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // EXPECT rather than ASSERT: a failure marks the test but the function still returns a string.
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// The entry's hash and size describe the content exactly, and the store names the finished object
// by that hash.
FileEntry plain_entry(std::string_view content, std::string path = "a/b.bin") {
  FileEntry e;
  e.path = std::move(path);
  e.sha256 = tvcore::sha256_hex(content);
  e.size = content.size();
  return e;
}

// size and sha256 stay those of the decompressed content, while csize is the length of the zstd
// stream that the server sends.
FileEntry zstd_entry(std::string_view content, std::string_view stored, std::string path = "a/b.bin") {
  FileEntry e = plain_entry(content, std::move(path));
  e.compressed = tvcore::Compression::Zstd;
  e.csize = stored.size();
  return e;
}

// Binary mode and truncation, so the file holds exactly these bytes on every platform.
void write_file(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A server whose every answer is a 206 with a fixed Content-Range value and body, whatever the
// request asked for.
class FixedRangeServer {
 public:
  FixedRangeServer(std::string content_range, std::string body)
      : content_range_(std::move(content_range)), body_(std::move(body)) {
    // Records each request's Range header in order; get_header_value gives an empty string when
    // the request had none.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ranges_seen_.push_back(req.get_header_value("Range"));
      // Emptying the parsed ranges keeps the library from cutting the body to the range asked for,
      // so body_ goes out whole under the fixed header.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 206;
      res.set_header("Content-Range", content_range_);
      res.set_content(body_, "application/octet-stream");
    });
    server_.set_keep_alive_max_count(1);  // closes each connection, so that stop() does not wait
    // Binds a free loopback port, so that url() is known before the listening thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FixedRangeServer() {
    // stop() must come before join(), because listen_after_bind only returns once the server is
    // stopped.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/object"; }
  std::vector<std::string> ranges_seen_;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string content_range_;
  std::string body_;
};

class Download : public ::testing::Test {
 protected:
  // A random store name per test, so runs never see each other's files.
  void SetUp() override {
    store_ = fs::temp_directory_path() / ("tv-store-" + std::to_string(std::random_device{}()));
    fs::create_directories(store_);
    auto client = tvcore::HttpClient::create({.user_agent = testsupport::kUserAgent});
    ASSERT_TRUE(client);
    client_ = std::move(*client);
    // A 1 ms base delay keeps retries fast, and 4 retries make 5 requests in all for a status that
    // keeps failing.
    policy_ = tvcore::RetryPolicy{1ms, 4};
  }
  void TearDown() override { fs::remove_all(store_); }

  tvcore::Url url(const std::string& text) { return tvcore::Url::parse(text).value(); }

  tvcore::Result<fs::path> download(const FileEntry& e, const std::string& path = "/obj") {
    return download_at(e, server_.url(path));
  }
  // Every call shares the fixture's store, counters and cancel, so counters add up across calls,
  // and tests reset the fields they check before each call.
  tvcore::Result<fs::path> download_at(const FileEntry& e, const std::string& at) {
    return tvcore::download_object(*client_, policy_, e, url(at), store_, counters_, cancel_);
  }

  fs::path final_path(const FileEntry& e) { return store_ / e.sha256; }
  fs::path part_path(const FileEntry& e) { return tvcore::object_paths(store_, e).part; }
  std::string read(const fs::path& p) { return testsupport::read_text_file(p); }
  // Counts the top level of the store only; a result of 1 shows that no part or temporary file was
  // left beside the object.
  std::size_t files_in_store() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(store_), fs::directory_iterator()));
  }

  ContentServer server_;
  fs::path store_;
  std::shared_ptr<tvcore::HttpClient> client_;
  tvcore::RetryPolicy policy_;
  // Once raised, it stays raised for every later download in the same test.
  const tvcore::Cancel cancel_;
  tvcore::ProgressCounters counters_;
};

TEST(ObjectPaths, NamesInTheStore) {
  const fs::path store = "staging";
  const std::string s(64, 'c');
  FileEntry e;
  e.sha256 = s;
  auto plain = tvcore::object_paths(store, e);
  EXPECT_EQ(plain.final_path, store / s);
  EXPECT_EQ(plain.part, store / (s + ".part"));
  EXPECT_EQ(plain.temporary, store / (s + ".tmp"));
  e.compressed = tvcore::Compression::Zstd;
  // Only the part name changes with compression, so a partial zstd stream and a partial plain
  // object of the same hash never share a file.
  EXPECT_EQ(tvcore::object_paths(store, e).part, store / (s + ".zst.part"));
}

TEST_F(Download, CompleteObjectInTheStoreIsReusedWithoutARequest) {
  const std::string content = pattern(3000);
  const std::string stored = zstd_frame(content);
  for (const FileEntry& e : {plain_entry(content), zstd_entry(content, stored)}) {
    // stored_len tells the two entries apart: 3000 for the plain one and the frame's length for
    // the compressed one.
    SCOPED_TRACE(e.stored_len());
    counters_.loaded = 0;
    counters_.files_done = 0;
    write_file(final_path(e), content);
    auto r = download(e);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, final_path(e));
    // Nothing is received, yet loaded is credited with the stored length, which is csize for the
    // zstd entry rather than 3000.
    EXPECT_EQ(counters_.loaded, e.stored_len());
    EXPECT_EQ(counters_.files_done, 1u);
    EXPECT_EQ(counters_.received, 0u);
  }
  EXPECT_EQ(server_.request_count("/obj"), 0u);
}

TEST_F(Download, WrongFinalObjectIsReplaced) {
  const std::string content = pattern(3000);
  const FileEntry e = plain_entry(content);
  // Same size and a different seed, so only the hash check can find that the object is wrong.
  write_file(final_path(e), pattern(3000, 2));
  server_.put("/obj", content);
  auto r = download(e);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(*r), content);
  EXPECT_EQ(server_.request_count("/obj"), 1u);
  EXPECT_EQ(counters_.loaded, 3000u);
  // The wrong object is replaced in place and no part file remains.
  EXPECT_EQ(files_in_store(), 1u);
}

// A run that ended while finalize checked the complete object, or before it gave the object
// its final name, left it under the temporary name (beside the compressed stream, which
// finalize deletes last): the next download uses it without a request. Anything else there
// goes, and the object is downloaded.
TEST_F(Download, CompleteObjectUnderTheTemporaryNameIsUsed) {
  const std::string content = pattern(3000);
  const std::string stored = zstd_frame(content);
  struct Case {
    const char* name;
    FileEntry entry;
    std::string temporary;
    std::string part;  // empty: none
    std::size_t requests;
  };
  const Case cases[] = {
      {"plain", plain_entry(content), content, "", 0},
      {"compressed", zstd_entry(content, stored), content, stored, 0},
      {"plain, wrong content", plain_entry(content), pattern(3000, 2), "", 1},
      {"compressed, cut short", zstd_entry(content, stored), content.substr(0, 2000), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileEntry& e = c.entry;
    // A distinct path per case (plain0, zst0, plain1, zst1), so request_count counts only that
    // case.
    const std::string path = std::string("/") + (e.compressed ? "zst" : "plain") + std::to_string(c.requests);
    server_.put(path, e.compressed ? stored : content);
    counters_.loaded = 0;
    counters_.files_done = 0;
    // The temporary file holds decompressed content even for the compressed entry, whose part
    // holds the stream.
    write_file(tvcore::object_paths(store_, e).temporary, c.temporary);
    if (!c.part.empty()) write_file(part_path(e), c.part);
    auto r = download(e, path);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, final_path(e));
    EXPECT_EQ(read(*r), content);
    EXPECT_EQ(server_.request_count(path), c.requests);
    EXPECT_EQ(counters_.loaded, e.stored_len());
    EXPECT_EQ(counters_.files_done, 1u);
    EXPECT_EQ(files_in_store(), 1u);  // neither the temporary nor the part file is left
    // Removed so that the next case does not reuse it as a complete object.
    fs::remove(*r);
  }
}

// Links planted in the store in place of the object or its part file: the download replaces
// them as names and never reads or writes the file they lead to.
TEST_F(Download, LinksInTheStoreAreNotFollowed) {
  const std::string content = pattern(3000);
  const FileEntry e = plain_entry(content);
  server_.put("/obj", content);
  fs::path outside = store_;
  // The outside file sits beside the store directory, not in it, so it is neither counted in the
  // store nor removed by TearDown.
  outside += "-outside";
  struct Case {
    const char* name;
    fs::path link;
    std::string outside_content;
  };
  for (const Case& c : {Case{"object", final_path(e), content}, Case{"part file", part_path(e), pattern(1000, 3)}}) {
    SCOPED_TRACE(c.name);
    write_file(outside, c.outside_content);
    if (!testsupport::make_link(outside, c.link, false)) GTEST_SKIP() << "symbolic links cannot be made here";
    auto r = download(e);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(platform::entry_info(*r)->name_surrogate);
    EXPECT_EQ(read(*r), content);
    // For the part case, the outside file's 1000 bytes are neither read as a prefix nor appended
    // to.
    EXPECT_EQ(read(outside), c.outside_content);
    fs::remove(*r);
    fs::remove(outside);
  }
  // One request per case: neither link was taken as a usable object or part.
  EXPECT_EQ(server_.request_count("/obj"), 2u);
}

TEST_F(Download, PartLongerThanTheLimitIsDiscarded) {
  const std::string content = pattern(1000);
  const FileEntry e = plain_entry(content);
  // 1200 bytes cannot be a prefix of a 1000-byte object, so the part is dropped and the request
  // carries no Range.
  write_file(part_path(e), pattern(1200, 2));
  server_.put("/obj", content);
  auto r = download(e);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(*r), content);
  const auto requests = server_.requests("/obj");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("range"));
}

TEST_F(Download, ResumesOnlyWhenContentRangeConfirmsTheOffset) {
  const std::string content = pattern(5000);
  const FileEntry e = plain_entry(content);
  struct Case {
    const char* content_range;
    bool appends;
  };
  // Only an exact lower-case "bytes " unit with start 1000 confirms the offset; an open end with
  // no total is accepted, while a wrong start, "Bytes" or "bytes=" is not.
  const Case cases[] = {
      {"bytes 1000-4999/5000", true},     {"bytes 1000-", true},           {"bytes 0-4999/5000", false},
      {"bytes 10000-14999/15000", false}, {"Bytes 1000-4999/5000", false}, {"bytes=1000-4999/5000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_range);
    fs::remove(final_path(e));
    write_file(part_path(e), content.substr(0, 1000));
    counters_.loaded = 0;
    counters_.received = 0;
    // A 206 that does not confirm the offset carries the whole object, as a 200 would.
    FixedRangeServer odd(c.content_range, c.appends ? content.substr(1000) : content);
    auto r = download_at(e, odd.url());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read(*r), content);
    // The request always asks from the part's end, whatever the answer turns out to be.
    EXPECT_EQ(odd.ranges_seen_, std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(counters_.loaded, 5000u);
    // received counts wire bytes only: 4000 appended to the 1000-byte part, or all 5000 once the
    // part is truncated; loaded ends at 5000 either way.
    EXPECT_EQ(counters_.received, c.appends ? 4000u : 5000u);
  }
}

TEST_F(Download, RangeAnswersOfTheContentServer) {
  const std::string content = pattern(5000);
  const FileEntry e = plain_entry(content);
  struct Case {
    ContentServer::RangeMode mode;
    std::uint64_t received;
    std::vector<std::string> ranges;  // of each request, "" when it had none
  };
  const Case cases[] = {
      {ContentServer::RangeMode::honour, 4000, {"bytes=1000-"}},
      {ContentServer::RangeMode::ignore, 5000, {"bytes=1000-"}},             // 200: truncated, restarted
      {ContentServer::RangeMode::unsatisfiable, 5000, {"bytes=1000-", ""}},  // 416: part deleted, asked again
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    const std::string path = "/obj" + std::to_string(i++);
    server_.put(path, content);
    server_.ranges(path, c.mode);
    fs::remove(final_path(e));
    write_file(part_path(e), content.substr(0, 1000));
    counters_.loaded = 0;
    counters_.received = 0;
    auto r = download(e, path);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read(*r), content);
    std::vector<std::string> ranges;
    // A request without a Range header is recorded as an empty string.
    for (const auto& req : server_.requests(path)) ranges.push_back(req.header("range").value_or(""));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(counters_.loaded, 5000u);
    EXPECT_EQ(counters_.received, c.received);
    // In every mode the part file is gone after success.
    EXPECT_FALSE(fs::exists(part_path(e)));
  }
}

TEST_F(Download, CompletePartIsFinalizedWithoutARequest) {
  const std::string content = pattern(1000);
  const FileEntry e = plain_entry(content);
  write_file(part_path(e), content);
  cancel_.raise();  // not tested when nothing has to be fetched
  auto r = download(e);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(*r), content);
  EXPECT_EQ(server_.request_count("/obj"), 0u);
  // loaded is credited with the part's 1000 bytes although nothing was received.
  EXPECT_EQ(counters_.loaded, 1000u);
  EXPECT_EQ(counters_.files_done, 1u);

  // With a part still to fetch, the cancel comes before any request.
  const FileEntry other = plain_entry(pattern(1000, 3));
  // cancel_ is still raised, and this entry has no part, so the call stops before its first
  // request.
  auto cancelled = download(other);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(server_.request_count("/obj"), 0u);
}

TEST_F(Download, CorruptCompletePartIsDeletedAndFetchedAgain) {
  const std::string content = pattern(1000);
  const FileEntry e = plain_entry(content);
  // Full length but the wrong hash: the part is deleted, and the object is fetched from byte 0
  // without a Range.
  write_file(part_path(e), pattern(1000, 2));
  server_.put("/obj", content);
  auto r = download(e);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(*r), content);
  const auto requests = server_.requests("/obj");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_EQ(files_in_store(), 1u);
}

TEST_F(Download, BodyLongerOrShorterThanTheLimit) {
  // No retries, so the first failed attempt is what the call returns.
  policy_.max_retries = 0;
  const std::string content = pattern(1000);
  const FileEntry e = plain_entry(content);
  struct Case {
    std::string served;
    ErrorKind kind;
    std::string text;
    bool part_kept;
  };
  const Case cases[] = {
      {pattern(1100), ErrorKind::Integrity, "a/b.bin (too large)", false},
      {content.substr(0, 900), ErrorKind::Http, "short read for a/b.bin (900/1000)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(part_path(e));
    counters_.loaded = 0;
    counters_.received = 0;
    server_.put("/obj", c.served);
    auto r = download(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(fs::exists(part_path(e)), c.part_kept);
    if (c.part_kept) {
      EXPECT_EQ(read(part_path(e)), c.served);
      EXPECT_EQ(counters_.received, c.served.size());  // kept, while loaded is taken back
    }
    // In both cases loaded goes back to 0.
    EXPECT_EQ(counters_.loaded, 0u);
  }
}

TEST_F(Download, ShortReadIsResumedByTheNextAttempt) {
  const std::string content = pattern(1000);
  const FileEntry e = plain_entry(content);
  server_.put("/obj", content);
  // The first answer is the 900-byte prefix and later answers are the whole object; the retry asks
  // from byte 900, so received is 900 + 100 = 1000.
  server_.put_next("/obj", content.substr(0, 900));
  auto r = download(e);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(*r), content);
  const auto requests = server_.requests("/obj");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=900-");
  EXPECT_EQ(counters_.received, 1000u);
  EXPECT_EQ(counters_.loaded, 1000u);
}

// Wherever the call waits, a cancel ends it at once: a transfer that waits for its head or
// for more of its body (the read time-out is 60 s), and the back-off before a retry (30 s
// here). Every byte that arrived stays in the part file, and `loaded` gives them back.
TEST_F(Download, ACancelEndsTheCallAtOnceWhereverItWaits) {
  const std::string content = pattern(10000);
  const FileEntry e = plain_entry(content);
  enum class Wait { Head, Body, Retry };
  const struct {
    const char* name;
    Wait wait;
    std::size_t kept;
  } cases[] = {
      {"stalled before the head", Wait::Head, 0},
      {"stalled inside the body", Wait::Body, 3000},
      {"waiting to retry", Wait::Retry, 0},
  };
  // A 30 s back-off, so the retry case can only end quickly through the cancel.
  policy_.base_delay = 30s;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/obj-" + std::to_string(n++);
    server_.put(path, content);
    if (c.wait == Wait::Head) server_.stall(path);
    if (c.wait == Wait::Body) server_.stall(path, 3000);
    // The first request gets a 500, which sends the call into its back-off.
    if (c.wait == Wait::Retry) server_.fail(path, 500, 1);
    fs::remove(part_path(e));
    counters_.loaded = 0;
    counters_.received = 0;
    // A fresh cancel per case, because a raised one stays raised.
    const tvcore::Cancel cancel;
    auto pending = std::async(std::launch::async, [&] {
      return tvcore::download_object(*client_, policy_, e, url(server_.url(path)), store_, counters_, cancel);
    });
    ASSERT_TRUE(server_.wait_for_requests(path, 1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (counters_.received < c.kept && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(counters_.received, c.kept);
    // Most likely in the back-off by now. A raise that comes before it, as the failed attempt
    // ends, makes the call return that attempt's error, at once too.
    if (c.wait == Wait::Retry) std::this_thread::sleep_for(50ms);
    const auto raised = std::chrono::steady_clock::now();
    cancel.raise();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    // Under 2 s, against the 60 s read time-out and the 30 s back-off.
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);
    auto r = pending.get();
    // The stalled answer is let go only after the call has returned.
    server_.release(path);
    ASSERT_FALSE(r);
    if (c.wait != Wait::Retry || r.error().kind() != ErrorKind::Http) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
    }
    // Exactly one request: no retry follows a cancel.
    EXPECT_EQ(server_.request_count(path), 1u);
    // loaded is back at 0 even when 3000 bytes stay in the part file.
    EXPECT_EQ(counters_.loaded, 0u);
    if (c.kept > 0) {
      EXPECT_EQ(read(part_path(e)), content.substr(0, c.kept));
    }
  }
}

TEST_F(Download, CompressedObjects) {
  policy_.max_retries = 0;
  // Larger than the decompressor's input buffer and the 256 KiB output blocks.
  const std::string content = pattern(700 * 1024);
  const std::string half1 = content.substr(0, 300 * 1024), half2 = content.substr(300 * 1024);
  // Two frames compressed separately and joined must decompress as one stream.
  const std::string two_frames = zstd_frame(half1) + zstd_frame(half2);
  const std::string one_frame = zstd_frame(content);
  struct Case {
    const char* what;
    std::string stored;
    std::int64_t size_change;
    bool ok;
  };
  const Case cases[] = {
      {"two concatenated frames", two_frames, 0, true},
      {"ends inside a frame", one_frame.substr(0, one_frame.size() - 10), 0, false},
      {"ends inside the second frame", two_frames.substr(0, two_frames.size() - 10), 0, false},
      {"decompresses to more than the size", one_frame, -1, false},
      {"decompresses to less than the size", one_frame, +1, false},
      {"not zstd at all", pattern(5000, 4), 0, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileEntry e = zstd_entry(content, c.stored);
    // size_change -1 makes the decompressed output one byte longer than the declared size; +1
    // makes it one byte shorter.
    e.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.size) + c.size_change);
    const std::string path = "/z" + std::to_string(i++);
    server_.put(path, c.stored);
    auto r = download(e, path);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(read(*r), content);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Integrity);
      // For an integrity failure the text is only the entry's path.
      EXPECT_EQ(r.error().text(), "a/b.bin");
    }
    // Success or failure, neither the part nor the temporary file is left.
    EXPECT_FALSE(fs::exists(part_path(e)));
    EXPECT_FALSE(fs::exists(tvcore::object_paths(store_, e).temporary));
    fs::remove(final_path(e));
  }
}

TEST_F(Download, CompressedPartIsKeptUnderItsOwnName) {
  policy_.max_retries = 0;
  const std::string content = pattern(5000);
  const std::string stored = zstd_frame(content);
  const FileEntry e = zstd_entry(content, stored);
  // With no retries, the 100-byte short body ends the first call and stays under the zstd part
  // name.
  server_.put("/obj", stored.substr(0, 100));
  auto r = download(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(read(store_ / (e.sha256 + ".zst.part")), stored.substr(0, 100));
  server_.put("/obj", stored);
  policy_.max_retries = 4;
  auto again = download(e);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(read(*again), content);
  // The second call resumes the compressed stream from byte 100.
  EXPECT_EQ(server_.requests("/obj").back().header("range"), "bytes=100-");
}

TEST_F(Download, FailedCallsGiveTheirBytesBack) {
  const std::string content = pattern(5000);
  struct Case {
    int status;
    std::size_t requests;
    bool with_part;
  };
  // 404 and 403 are not retried and make one request; 500 is retried four times, making five.
  const Case cases[] = {{404, 1, false}, {404, 1, true}, {500, 5, false}, {500, 5, true}, {403, 1, true}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const FileEntry e = plain_entry(content);
    const std::string path = "/f" + std::to_string(i++);
    server_.fail(path, c.status);
    fs::remove(part_path(e));
    if (c.with_part) write_file(part_path(e), content.substr(0, 1000));
    // A sentinel: a failed call leaves loaded as it found it, with or without a 1000-byte part.
    counters_.loaded = 777;
    auto r = download(e, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Http);
    EXPECT_EQ(r.error().text(), tvcore::status_text(c.status) + " for " + server_.url(path));
    EXPECT_EQ(server_.request_count(path), c.requests);
    EXPECT_EQ(counters_.loaded, 777u);
    EXPECT_EQ(counters_.files_done, 0u);
    // An existing part is kept, and none is created when there was none.
    EXPECT_EQ(fs::exists(part_path(e)), c.with_part);
  }
}

TEST_F(Download, FinalizeOfAnUncompressedPartRenamesIt) {
  const std::string content = pattern(2000);
  const FileEntry e = plain_entry(content);
  const auto paths = tvcore::object_paths(store_, e);
  write_file(paths.part, content);
  // The arguments are the part, the temporary name and the final name, in that order.
  ASSERT_TRUE(tvcore::finalize_object(e, paths.part, paths.temporary, paths.final_path));
  EXPECT_EQ(read(paths.final_path), content);
  EXPECT_EQ(files_in_store(), 1u);

  write_file(paths.part, pattern(2000, 2));
  auto bad = tvcore::finalize_object(e, paths.part, paths.temporary, paths.final_path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Integrity);
  EXPECT_EQ(bad.error().text(), "a/b.bin");
  // The bad part is removed, no temporary is left, and the earlier final object is untouched.
  EXPECT_EQ(files_in_store(), 1u);  // only the earlier final object

  // The part no longer exists, and the error names the temporary path rather than the part.
  auto missing = tvcore::finalize_object(e, paths.part, paths.temporary, paths.final_path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(missing.error().path(), paths.temporary);
}

}  // namespace
