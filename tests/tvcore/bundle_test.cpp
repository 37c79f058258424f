// The bundle pass: chunk plans, the worth-it rule and the extraction thread count as tables;
// the extraction of a chunk file on real folders; and the pass inside whole update runs against
// the test content server: used, not used, unusable chunks, rejected objects, a bad chunk url,
// and a cancelled extraction that the next run picks up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "run_fixture.hpp"
#include "bundle.hpp"
#include "hash.hpp"

namespace fs = std::filesystem;
using testsupport::random_bytes;
using testsupport::Release;
using testsupport::ReleaseSpec;
using testsupport::sorted;
using testsupport::text_bytes;
using testsupport::write_file;
using tvcore::Bundle;
using tvcore::ChunkPlan;
using tvcore::ErrorKind;
using tvcore::FileEntry;
using tvcore::Phase;
using tvcore::ProgressEvent;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::string kSha(64, 'c');

FileEntry entry(std::string path, char digit, std::uint64_t size, std::optional<std::uint64_t> csize = {}) {
  FileEntry e;
  e.path = std::move(path);
  e.sha256 = std::string(64, digit);
  e.size = size;
  e.url = "http://127.0.0.1/o/" + e.sha256;
  if (csize) {
    e.compressed = tvcore::Compression::Zstd;
    e.csize = csize;
  }
  return e;
}

Bundle bundle_of(std::vector<std::uint64_t> sizes, std::optional<std::uint64_t> total = {}) {
  Bundle b;
  b.format = "objects-v1";
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    b.chunks.push_back({"http://127.0.0.1/chunk-" + std::to_string(i), kSha, sizes[i]});
    sum += sizes[i];
  }
  b.size = total.value_or(sum);
  return b;
}

// (offset, path) of each object of each chunk.
using Layout = std::vector<std::vector<std::pair<std::uint64_t, std::string>>>;

Layout layout_of(const std::vector<ChunkPlan>& plans) {
  Layout out;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    EXPECT_EQ(plans[i].index, i);
    auto& chunk = out.emplace_back();
    for (const auto& o : plans[i].objects) chunk.emplace_back(o.offset, o.entry.path);
  }
  return out;
}

TEST(ChunkPlanTest, ObjectsAreLaidEndToEndOrTheBundleIsRefused) {
  // a: 10 bytes, b: 20 stored (compressed from 50), a2 shares a's object, c: 30 bytes.
  const std::vector<FileEntry> files = {entry("a", '1', 10), entry("b", '2', 50, 20), entry("a2", '1', 10),
                                        entry("c", '3', 30)};
  struct Case {
    const char* name;
    Bundle bundle;
    std::optional<Layout> expected;
  };
  Bundle bad_sha = bundle_of({30, 30});
  bad_sha.chunks[1].sha256 = std::string(64, 'C');
  Bundle short_sha = bundle_of({30, 30});
  short_sha.chunks[0].sha256.pop_back();
  Bundle blank_url = bundle_of({30, 30});
  blank_url.chunks[1].url = " \t";
  const Case cases[] = {
      {"two chunks", bundle_of({30, 30}), Layout{{{0, "a"}, {10, "b"}}, {{0, "c"}}}},
      {"one chunk", bundle_of({60}), Layout{{{0, "a"}, {10, "b"}, {30, "c"}}}},
      {"one chunk per object", bundle_of({10, 20, 30}), Layout{{{0, "a"}}, {{0, "b"}}, {{0, "c"}}}},
      {"sizes one short of the total", bundle_of({30, 30}, 61), std::nullopt},
      {"sizes one past the total", bundle_of({30, 30}, 59), std::nullopt},
      {"no chunk", bundle_of({}), std::nullopt},
      {"objects overshoot a chunk by one byte", bundle_of({29, 31}), std::nullopt},
      {"last chunk left without an object", bundle_of({30, 30, 1}), std::nullopt},
      {"objects left over", bundle_of({30}, 30), std::nullopt},
      {"upper-case digest", bad_sha, std::nullopt},
      {"short digest", short_sha, std::nullopt},
      {"blank url", blank_url, std::nullopt},
      {"empty chunk", bundle_of({30, 0, 30}), std::nullopt},
      {"sizes that overflow", bundle_of({kMax, 2}, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plans = tvcore::plan_chunks(c.bundle, files);
    ASSERT_EQ(plans.has_value(), c.expected.has_value());
    if (plans) {
      EXPECT_EQ(layout_of(*plans), *c.expected);
    }
  }
}

TEST(BundleThresholdTest, NeededShareDecides) {
  struct Case {
    std::uint64_t objects, bytes, total_objects, size;
    bool used;
  };
  const Case cases[] = {
      {1, 500, 100, 1000, true},            // exactly half of the bytes
      {1, 499, 100, 1000, false},           // just under half, few objects
      {50, 400, 100, 1000, true},           // 40% of the bytes, half of the objects
      {49, 400, 100, 1000, false},          // 40% of the bytes, 49% of the objects
      {50, 250, 100, 1000, true},           // a quarter of the bytes
      {50, 249, 100, 1000, false},          // under a quarter
      {51, 249, 101, 1000, false},          // an odd object count: 51 of 101 is half
      {0, 1000, 100, 1000, false},          // nothing needed
      {1, 0, 1, 0, false},                  // an empty bundle
      {1, kMax / 2 + 1, 100, kMax, true},   // doubling overflows: counts as enough
      {50, kMax / 4 + 1, 100, kMax, true},  // quadrupling overflows: counts as enough
      {kMax / 2 + 1, 0, kMax, 1, false},    // objects double past 64 bits, no bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.objects << " objects, " << c.bytes << " bytes");
    EXPECT_EQ(tvcore::bundle_worth_using(c.objects, c.bytes, c.total_objects, c.size), c.used);
  }
}

TEST(ExtractionThreadsTest, OnePerJobUpToFourAndTheProcessors) {
  struct Case {
    std::size_t jobs;
    unsigned processors;
    unsigned threads;
  };
  for (const Case c : {Case{2, 8, 2}, Case{100, 8, 4}, Case{100, 1, 1}, Case{100, 0, 1}, Case{0, 8, 1}, Case{3, 3, 3},
                       Case{100, 64, 4}}) {
    EXPECT_EQ(tvcore::extraction_threads(c.jobs, c.processors), c.threads) << c.jobs << " jobs, " << c.processors;
  }
}

// A chunk file laid out by hand in a staging folder.
class Extract : public ::testing::Test {
 protected:
  // Adds an object; `stored` is what the chunk holds for it (its own stored form by default).
  void add(const std::string& path, const std::string& content, bool compress, std::optional<std::string> stored = {}) {
    FileEntry e;
    e.path = path;
    e.sha256 = tvcore::sha256_hex(content);
    e.size = content.size();
    e.url = "http://127.0.0.1/" + e.sha256;
    std::string bytes = stored.value_or(compress ? testsupport::zstd_compress(content) : content);
    if (compress) {
      e.compressed = tvcore::Compression::Zstd;
      e.csize = bytes.size();
    }
    plan_.objects.push_back({chunk_.size(), e});
    chunk_ += bytes;
    needed_.insert(e.sha256);
    refcount_[e.sha256] = 1;
  }

  tvcore::Result<tvcore::StagedObjects> extract(unsigned processors) {
    write_file(chunk_path_, chunk_);
    plan_.index = 3;
    plan_.size = chunk_.size();
    return tvcore::extract_bundle_chunks(chunk_path_, plan_, needed_, staging_, counters_, refcount_, processors,
                                         lines_, cancel_)
        .objects;
  }

  testsupport::TempDir root_;
  fs::path staging_ = root_.path();
  fs::path chunk_path_ = root_.path() / "bundle-chunk";
  std::string chunk_;
  ChunkPlan plan_;
  std::unordered_set<std::string> needed_;
  tvcore::Refcounts refcount_;
  const tvcore::Cancel cancel_;
  tvcore::ProgressCounters counters_;
  std::ostringstream diag_;
  tvcore::DiagnosticLines lines_{diag_};
};

TEST_F(Extract, EveryNeededObjectIsWrittenAndVerifiedOnAnyThreadCount) {
  for (unsigned processors : {1u, 8u}) {
    SCOPED_TRACE(processors);
    chunk_.clear();
    plan_.objects.clear();
    needed_.clear();
    counters_.extracted = 0;
    diag_.str("");
    std::vector<std::string> contents;
    for (int i = 0; i < 100; ++i) {
      contents.push_back(i % 3 ? random_bytes(100 + 37 * i, i) : text_bytes(5000 + i, i));
      add("f" + std::to_string(i), contents.back(), i % 2 == 0);
    }
    refcount_[tvcore::sha256_hex(contents[5])] = 3;  // three entries share this object
    needed_.erase(tvcore::sha256_hex(contents[7]));  // present already elsewhere: not needed

    auto got = extract(processors);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->size(), 99u);
    for (int i = 0; i < 100; ++i) {
      const std::string sha = tvcore::sha256_hex(contents[i]);
      if (i == 7) {
        EXPECT_FALSE(fs::exists(staging_ / sha));
        continue;
      }
      ASSERT_EQ(got->at(sha), staging_ / sha);
      EXPECT_EQ(testsupport::read_text_file(staging_ / sha), contents[i]) << i;
    }
    EXPECT_EQ(counters_.extracted.load(), 101u);
    EXPECT_FALSE(fs::exists(chunk_path_));
    EXPECT_TRUE(diag_.str().starts_with("bundle chunk 3: 99 objects extracted in ")) << diag_.str();
    EXPECT_TRUE(diag_.str().ends_with("s\n"));
  }
}

TEST_F(Extract, ObjectThatDecodesLongerOrDiffersIsRejected) {
  const std::string good = text_bytes(3000, 1);
  const std::string longer = text_bytes(3000, 2);
  const std::string other = random_bytes(500, 3);
  add("good.txt", good, true);
  add("dir/longer.txt", longer, true, testsupport::zstd_compress(longer + "x"));
  add("other.bin", other, false, random_bytes(500, 4));

  auto got = extract(4);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->size(), 1u);
  EXPECT_TRUE(got->contains(tvcore::sha256_hex(good)));
  EXPECT_FALSE(fs::exists(staging_ / tvcore::sha256_hex(longer)));
  EXPECT_FALSE(fs::exists(staging_ / tvcore::sha256_hex(other)));
  const std::string text = diag_.str();
  EXPECT_NE(text.find("bundle object dir/longer.txt rejected: integrity check failed for dir/longer.txt\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("bundle object other.bin rejected: integrity check failed for other.bin\n"), std::string::npos);
  EXPECT_NE(text.find("bundle chunk 3: 1 objects extracted in "), std::string::npos);
  EXPECT_EQ(counters_.extracted.load(), 1u);
}

// One worker decodes all its objects with one decoder: whatever an object left in it (a frame
// cut short, a stream stopped at its size limit, a large window) must not reach the next one.
TEST_F(Extract, OneWorkerDecodesEveryObjectAfterABrokenOne) {
  const std::string big = text_bytes(3 << 20, 1);  // a window of megabytes
  const std::string small = text_bytes(2000, 2);
  const std::string cut = text_bytes(4000, 3);
  const std::string longer = text_bytes(4000, 4);
  const std::string twice = text_bytes(1500, 5) + text_bytes(1700, 6);
  const std::string twice_stored =
      testsupport::zstd_compress(twice.substr(0, 1500)) + testsupport::zstd_compress(twice.substr(1500));
  const std::string cut_stored = testsupport::zstd_compress(cut);
  struct Object {
    const char* path;
    const std::string& content;
    std::optional<std::string> stored;
    bool extracted;
  };
  const Object objects[] = {
      {"cut", cut, cut_stored.substr(0, cut_stored.size() / 2), false},
      {"small-after-cut", small, std::nullopt, true},
      {"longer", longer, testsupport::zstd_compress(longer + "y"), false},
      {"big-after-longer", big, std::nullopt, true},
      {"two-frames-after-big", twice, twice_stored, true},
  };
  for (const Object& o : objects) add(o.path, o.content, true, o.stored);

  auto got = extract(1);
  ASSERT_TRUE(got) << got.error().to_string();
  for (const Object& o : objects) {
    SCOPED_TRACE(o.path);
    const std::string sha = tvcore::sha256_hex(o.content);
    EXPECT_EQ(got->contains(sha), o.extracted);
    if (o.extracted) EXPECT_EQ(testsupport::read_text_file(staging_ / sha), o.content);
    else EXPECT_FALSE(fs::exists(staging_ / sha));
  }
}

TEST_F(Extract, CancelStopsTheWorkersAndTheChunkFileGoes) {
  for (int i = 0; i < 8; ++i) add("f" + std::to_string(i), random_bytes(1000, i), false);
  cancel_.raise();
  auto got = extract(4);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(fs::exists(chunk_path_));
  EXPECT_EQ(diag_.str(), "");
  EXPECT_EQ(counters_.extracted.load(), 0u);
}

TEST_F(Extract, MissingChunkFileStopsEveryWorker) {
  add("a", "a", false);
  plan_.index = 1;
  auto got =
      tvcore::extract_bundle_chunks(chunk_path_, plan_, needed_, staging_, counters_, refcount_, 2, lines_, cancel_)
          .objects;
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(diag_.str().starts_with("bundle chunk 1: extraction stopped: I/O error on ")) << diag_.str();
  EXPECT_NE(diag_.str().find("bundle chunk 1: 0 objects extracted in "), std::string::npos);
}

// A release of 12 files (two sharing one object, half of them compressed) in three chunks.
class BundleRun : public testsupport::RunFixture {
 protected:
  ReleaseSpec spec(std::string version = "1.0.0") const {
    ReleaseSpec s;
    s.version = std::move(version);
    for (int i = 0; i < 11; ++i) {
      const std::string name = "data/file" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
      s.files.emplace_back(name, i % 2 ? random_bytes(20'000 + 1000 * i, i) : text_bytes(40'000, i));
    }
    s.files.emplace_back("copy/file3.bin", s.files[3].second);
    s.compress = [](std::string_view p) { return p.ends_with(".txt"); };
    s.bundle = true;
    s.chunk_limit = 60'000;
    return s;
  }

  std::uint64_t per_file_requests(const Release& r) const {
    std::uint64_t n = 0;
    std::set<std::string> seen;
    for (const auto& [path, object] : r.object_paths)
      if (seen.insert(object).second) n += server_.request_count(object);
    return n;
  }

  std::vector<ProgressEvent> records(bool bundle) const {
    std::vector<ProgressEvent> out;
    for (const auto& e : log_.events())
      if (e.bundle == bundle && (e.phase == Phase::Downloading || e.phase == Phase::Extracting)) out.push_back(e);
    return out;
  }

  // A release whose chunk holds, for data/file2.txt, a stream of the content and one more byte,
  // while the object at the file's url holds the content itself. Skippable frames pad both to
  // the same stored length, which the returned manifest carries.
  struct LongerCopy {
    ReleaseSpec spec;
    Release release;
    tvcore::Manifest manifest;
    std::string object;   // the per-file object's path on the server
    std::string content;  // the file's content
  };
  LongerCopy publish_with_longer_copy_in_chunk() {
    LongerCopy out{spec(), {}, {}, {}, {}};
    out.content = out.spec.files[2].second;
    std::string good = testsupport::zstd_compress(out.content);
    std::string bad = testsupport::zstd_compress(out.content + "x");
    const std::size_t len = std::max(good.size(), bad.size()) + 8;
    good += testsupport::zstd_skippable_frame(len - good.size() - 8);
    bad += testsupport::zstd_skippable_frame(len - bad.size() - 8);
    out.spec.bundle_stored_override[out.spec.files[2].first] = bad;
    out.release = publish(out.spec);
    out.object = out.release.object_paths.at(out.spec.files[2].first);
    server_.put(out.object, good);
    out.manifest = *out.release.manifest;
    for (auto& f : out.manifest.files)
      if (f.path == out.spec.files[2].first) f.csize = len;
    return out;
  }

  std::size_t objects_in_chunk(const Release& r, std::size_t index) const {
    auto plans = tvcore::plan_chunks(*r.manifest->bundle, r.manifest->files);
    return plans ? plans->at(index).objects.size() : 0;
  }
};

TEST_F(BundleRun, FirstInstallComesFromTheChunks) {
  const ReleaseSpec s = spec();
  const Release r = publish(s);
  ASSERT_GE(r.chunk_paths.size(), 3u);

  auto summary = run(*r.manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->bundle_objects, 11u);
  EXPECT_EQ(summary->downloaded_files, 12u);
  EXPECT_EQ(summary->bundle_bytes_received, r.manifest->bundle->size);
  EXPECT_EQ(summary->bytes_received, r.manifest->bundle->size);
  EXPECT_EQ(per_file_requests(r), 0u);
  for (const auto& chunk : r.chunk_paths) EXPECT_EQ(server_.request_count(chunk), 1u) << chunk;
  EXPECT_EQ(files_on_disk(), sorted(s.files));
  EXPECT_FALSE(fs::exists(staging()));
  for (std::size_t i = 0; i < r.chunk_paths.size(); ++i) {
    const std::string prefix =
        "bundle chunk " + std::to_string(i) + ": " + std::to_string(objects_in_chunk(r, i)) + " objects extracted in ";
    EXPECT_NE(diag_.text().find(prefix), std::string::npos) << diag_.text();
  }

  const auto bundle_records = records(true);
  ASSERT_FALSE(bundle_records.empty());
  const ProgressEvent& last = bundle_records.back();
  EXPECT_EQ(last.phase, Phase::Extracting);
  EXPECT_EQ(last.fraction, 1.0);
  EXPECT_EQ(last.files_done, 12u);
  EXPECT_EQ(last.files_total, 12u);
  EXPECT_EQ(last.loaded, r.manifest->bundle->size);
  EXPECT_TRUE(records(false).empty());  // no per-file pass
}

TEST_F(BundleRun, SmallUpdateSkipsTheBundle) {
  ASSERT_TRUE(run(*publish(spec()).manifest));
  ReleaseSpec s = spec("2.0.0");
  s.files[4].second = text_bytes(40'000, 77);  // one file of eleven objects changes
  const Release r2 = publish(s);
  diag_.clear();

  auto summary = run(*r2.manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->bundle_objects, 0u);
  EXPECT_EQ(summary->downloaded_files, 1u);
  for (const auto& chunk : r2.chunk_paths) EXPECT_EQ(server_.request_count(chunk), 0u) << chunk;
  EXPECT_EQ(per_file_requests(r2), 1u);
  EXPECT_EQ(diag_.text(), "");
  EXPECT_EQ(files_on_disk(), sorted(s.files));
}

TEST_F(BundleRun, OtherFormatsAreIgnoredSilently) {
  std::size_t n = 0;
  for (const char* format : {"objects-v2", "Objects-V1", "objects-v1 "}) {
    SCOPED_TRACE(format);
    fs::remove_all(dir_);
    log_.clear();
    ReleaseSpec s = spec("f" + std::to_string(++n));
    s.bundle_format = format;
    const Release r = publish(s);
    auto summary = run(*r.manifest);
    ASSERT_TRUE(summary) << summary.error().to_string();
    for (const auto& chunk : r.chunk_paths) EXPECT_EQ(server_.request_count(chunk), 0u);
    EXPECT_EQ(summary->bundle_objects, 0u);
    EXPECT_EQ(diag_.text(), "");
    const auto per_file = records(false);
    ASSERT_FALSE(per_file.empty());
    EXPECT_FALSE(per_file.back().remaining);
    EXPECT_EQ(files_on_disk(), sorted(s.files));
  }
}

TEST_F(BundleRun, UnusableChunksFallBackToPerFileDownloads) {
  using Spoil = std::function<void(testsupport::ContentServer&, const std::string& path, const std::string& body)>;
  const Spoil missing = [](auto& server, const std::string& path, const std::string&) { server.remove(path); };
  const Spoil flipped = [](auto& server, const std::string& path, const std::string& body) {
    std::string spoilt = body;
    spoilt[spoilt.size() / 2] ^= 1;
    server.put(path, spoilt);
  };
  const Spoil longer = [](auto& server, const std::string& path, const std::string& body) {
    server.put(path, body + "x");
  };
  const auto not_found = [](std::size_t, const std::string& url) { return "HTTP error: 404 Not Found for " + url; };
  const auto bad_digest = [](std::size_t i, const std::string&) {
    return "integrity check failed for bundle chunk " + std::to_string(i);
  };
  const auto too_large = [](std::size_t i, const std::string&) {
    return "integrity check failed for bundle chunk " + std::to_string(i) + " (too large)";
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> failing;
    Spoil spoil;
    std::function<std::string(std::size_t index, const std::string& url)> error;  // of a failing chunk
    std::size_t requests;  // per failing chunk: a 404 is not retried, the others twice
  };
  const Case cases[] = {
      {"missing chunk", {0}, missing, not_found, 1},
      {"wrong digest", {1}, flipped, bad_digest, 3},
      {"one byte too long", {2}, longer, too_large, 3},
      {"no chunk on the server", {0, 1, 2}, missing, not_found, 1},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    log_.clear();
    diag_.clear();
    const ReleaseSpec s = spec("v" + std::to_string(++n));
    const Release r = publish(s);
    ASSERT_EQ(r.chunk_paths.size(), 3u);
    const auto plans = tvcore::plan_chunks(*r.manifest->bundle, r.manifest->files).value();
    std::set<std::string> lost;  // objects of the failing chunks
    for (std::size_t i : c.failing) {
      c.spoil(server_, r.chunk_paths[i], r.chunks[i]);
      for (const auto& o : plans[i].objects) lost.insert(o.entry.sha256);
    }
    std::uint64_t lost_entries = 0;
    for (const auto& f : r.manifest->files) lost_entries += lost.contains(f.sha256);

    const std::uint64_t earlier = per_file_requests(r);  // the objects are the same in every case
    auto summary = run(*r.manifest);
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(files_on_disk(), sorted(s.files));
    EXPECT_EQ(summary->bundle_objects, 11u - lost.size());
    EXPECT_EQ(per_file_requests(r) - earlier, lost.size());
    for (std::size_t i : c.failing) EXPECT_EQ(server_.request_count(r.chunk_paths[i]), c.requests);
    for (std::size_t i : c.failing) {
      const std::string line =
          "bundle chunk " + std::to_string(i) + " unusable: " + c.error(i, server_.url(r.chunk_paths[i])) + "\n";
      EXPECT_NE(diag_.text().find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(diag_.text().ends_with("bundle: " + std::to_string(c.failing.size()) +
                                       " chunk(s) unusable, falling back to per-file downloads\n"))
        << diag_.text();
    const auto per_file = records(false);
    ASSERT_FALSE(per_file.empty());
    EXPECT_EQ(per_file.back().files_total, lost_entries);
    // The per-file records say that they fetch what the bundle did not deliver, when it did.
    EXPECT_EQ(per_file.back().remaining, lost.size() < 11u);
  }
}

TEST_F(BundleRun, ObjectThatDecodesOneByteLongerIsFetchedPerFile) {
  LongerCopy x = publish_with_longer_copy_in_chunk();
  const ReleaseSpec& s = x.spec;
  const Release& r = x.release;
  const tvcore::Manifest& m = x.manifest;
  const std::string& object = x.object;

  auto summary = run(m);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(s.files));
  EXPECT_EQ(summary->bundle_objects, 10u);
  EXPECT_EQ(server_.request_count(object), 1u);
  EXPECT_EQ(per_file_requests(r), 1u);
  EXPECT_NE(diag_.text().find("bundle object data/file2.txt rejected: integrity check failed for data/file2.txt\n"),
            std::string::npos)
      << diag_.text();
  EXPECT_EQ(diag_.text().find("unusable"), std::string::npos);
}

// An object already complete in the staging store is extracted again from its chunk. When that
// copy is rejected, the good file is gone as well, so the object must still come per file.
TEST_F(BundleRun, RejectedCopyOfAStagedObjectIsFetchedPerFile) {
  const LongerCopy x = publish_with_longer_copy_in_chunk();
  testsupport::write_file(staging() / tvcore::sha256_hex(x.content), x.content);

  auto summary = run(x.manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(x.spec.files));
  EXPECT_EQ(server_.request_count(x.object), 1u);
  EXPECT_EQ(summary->bundle_objects, 10u);
}

TEST_F(BundleRun, UnparsableChunkUrlFallsBackEntirely) {
  const ReleaseSpec s = spec();
  const Release r = publish(s);
  tvcore::Manifest m = *r.manifest;
  m.bundle->chunks[1].url = "http://[bad";
  // Chunks one after the other, so that "nothing after the bad chunk is fetched" does not hang on
  // which worker claims which chunk first.
  engine_.parallel_downloads = 1;
  auto summary = run(m);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(s.files));
  EXPECT_EQ(summary->bundle_objects, 0u);
  const std::string text = diag_.text();
  const std::string head = "bundle failed (invalid manifest: bad bundle url http://[bad: ";
  ASSERT_NE(text.find(head), std::string::npos) << text;
  EXPECT_NE(text.find("), falling back to per-file downloads\n", text.find(head)), std::string::npos) << text;
  EXPECT_EQ(server_.request_count(r.chunk_paths[1]), 0u);
  EXPECT_EQ(server_.request_count(r.chunk_paths[2]), 0u);
  const auto per_file = records(false);
  ASSERT_FALSE(per_file.empty());
  EXPECT_EQ(per_file.back().files_total, 12u);
  EXPECT_FALSE(per_file.back().remaining);
}

// The first chunk is extracted, then the user cancels while the second is held by the server.
// The next run finds the first chunk's objects in the staging folder and does not fetch it again.
TEST_F(BundleRun, CancelledBundlePassIsPickedUpByTheNextRun) {
  const ReleaseSpec s = spec();
  const Release r = publish(s);
  const std::string held = r.chunk_paths[1];
  server_.stall(held);
  engine_.parallel_downloads = 1;  // chunks one after the other: chunk 2 waits behind chunk 1
  diag_.set_hook([&](const std::string& line) {
    if (line.starts_with("bundle chunk 0: ") && line.find(" objects extracted in ") != std::string::npos) {
      engine_.cancel.raise();
      server_.release(held);
    }
  });
  auto first = run(*r.manifest);
  diag_.set_hook({});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(server_.request_count(r.chunk_paths[2]), 0u);
  const auto plans = tvcore::plan_chunks(*r.manifest->bundle, r.manifest->files).value();
  for (const auto& o : plans[0].objects) EXPECT_TRUE(fs::exists(staging() / o.entry.sha256));

  log_.clear();
  next_check();
  auto second = run(*r.manifest);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(s.files));
  EXPECT_EQ(server_.request_count(r.chunk_paths[0]), 1u);
  EXPECT_EQ(server_.request_count(r.chunk_paths[2]), 1u);
  EXPECT_EQ(second->bundle_objects, 11u);
  EXPECT_EQ(per_file_requests(r), 0u);
  // The ticker's total leaves out the chunk that is not downloaded again.
  const auto bundle_records = records(true);
  ASSERT_FALSE(bundle_records.empty());
  EXPECT_EQ(bundle_records.back().total, plans[1].size + plans[2].size);
}

// The user cancels while a chunk is being split: the run ends with Cancelled and leaves no chunk
// file behind; the next run completes the install.
TEST_F(BundleRun, CancelDuringExtractionEndsTheRun) {
  ReleaseSpec s;
  for (int i = 0; i < 60; ++i) s.files.emplace_back("f/" + std::to_string(i), random_bytes(4000 + i, 100 + i));
  s.bundle = true;
  s.bundle_stored_override["f/0"] = random_bytes(4000, 1);  // rejected, first in the chunk
  const Release r = publish(s);
  ASSERT_EQ(r.chunk_paths.size(), 1u);
  diag_.set_hook([&](const std::string& line) {
    if (line.starts_with("bundle object f/0 rejected: ")) engine_.cancel.raise();
  });
  auto first = run(*r.manifest);
  diag_.set_hook({});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(fs::exists(staging() / "bundle" / r.manifest->bundle->chunks[0].sha256));

  next_check();
  auto second = run(*r.manifest);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(s.files));
}

// Extraction slower than the download: chunk files must not pile up in front of it. With every
// extraction held at its first object, only as many chunks as there are extraction slots are
// fetched until one of them is released. Before, every chunk was fetched and waited on disk.
TEST_F(BundleRun, ChunkDownloadsWaitForAFreeExtractionSlot) {
  ReleaseSpec s;
  constexpr int kChunks = 8;
  for (int i = 0; i < kChunks; ++i) {
    s.files.emplace_back("c/" + std::to_string(i), random_bytes(3000, 200 + i));
    s.bundle_stored_override["c/" + std::to_string(i)] = random_bytes(3000, 300 + i);  // rejected
  }
  s.bundle = true;
  s.chunk_limit = 3000;
  const Release r = publish(s);
  ASSERT_EQ(r.chunk_paths.size(), std::size_t(kChunks));
  auto fetched = [&] {
    std::size_t n = 0;
    for (const std::string& chunk : r.chunk_paths) n += server_.request_count(chunk);
    return n;
  };

  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> held{0};
  diag_.set_hook([&](const std::string& line) {
    if (!line.starts_with("bundle object ")) return;
    ++held;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });
  });
  std::optional<tvcore::Result<tvcore::RunSummary>> result;
  std::thread runner([&] { result = run(*r.manifest); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((held.load() == 0 || fetched() < tvcore::kExtractionSlots) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a download that should not come
  EXPECT_EQ(fetched(), std::size_t(tvcore::kExtractionSlots));
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  runner.join();
  diag_.set_hook({});

  ASSERT_TRUE(result && *result) << (result ? result->error().to_string() : "no result");
  EXPECT_EQ(fetched(), std::size_t(kChunks));
  EXPECT_EQ(files_on_disk(), sorted(s.files));
}

}  // namespace
