// The install scan on real folders: which files are trusted, hashed or fetched, how the index
// follows the disk, letter-case moves, deletes and orphans, progress records, cancellation and
// the failures that leave "index.json" untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_times.hpp"
#include "testdata.hpp"
#include "tree_snapshot.hpp"
#include "hash.hpp"
#include "tvcore/index.hpp"
#include "tvcore/paths.hpp"
#include "scan.hpp"

namespace fs = std::filesystem;
using tvcore::ErrorKind;
using tvcore::FileEntry;
using tvcore::IndexEntry;
using tvcore::LocalIndex;
using tvcore::Manifest;
using tvcore::Phase;
using tvcore::ProgressEvent;
using tvcore::UpdatePlan;

namespace {

FileEntry entry(std::string path, std::string_view content) {
  FileEntry e;
  e.path = std::move(path);
  e.sha256 = tvcore::sha256_hex(content);
  e.size = content.size();
  e.url = "http://127.0.0.1/objects/" + e.sha256;
  return e;
}

std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tv-scan-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path put(std::string_view rel, std::string_view content) {
    const fs::path p = dir_ / tvcore::path_from_utf8(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // The index entry that a scan would write for the file as it is now, with another digest.
  IndexEntry stamp_of(std::string_view rel, std::string sha256) {
    const auto stamp = tvcore::file_stamp(dir_ / tvcore::path_from_utf8(rel));
    EXPECT_TRUE(stamp);
    return IndexEntry{stamp->size, stamp->mtime, std::move(sha256)};
  }

  void save_index(const LocalIndex& index) { ASSERT_TRUE(tvcore::save_local_index(dir_, index)); }

  tvcore::Result<std::pair<UpdatePlan, LocalIndex>> scan(bool repair = false) {
    events_.clear();
    return tvcore::scan_install(dir_, tvcore::clone_manifest(manifest_), repair, cancel_,
                                [this](ProgressEvent e) { events_.push_back(e); });
  }

  fs::path dir_;
  Manifest manifest_;
  const tvcore::Cancel cancel_;
  std::vector<ProgressEvent> events_;
};

TEST_F(Scan, WithoutUsableIndexEveryPresentFileOfTheRightSizeIsHashed) {
  for (const char* index_text : {"", "{\"files\": {\"stray.txt\": [1, 2, \"x\"]} trailing"}) {
    SCOPED_TRACE(index_text);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (*index_text) put(".update/index.json", index_text);
    manifest_.files = {entry("ok.txt", "hello"), entry("sub/changed.txt", "new!"), entry("short.txt", "long text"),
                       entry("missing.txt", "m")};
    put("ok.txt", "hello");
    put("sub/changed.txt", "old!");
    put("short.txt", "short");

    auto r = scan();
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& [plan, index] = *r;
    EXPECT_EQ(paths_of(plan.downloads), (std::vector<std::string>{"sub/changed.txt", "short.txt", "missing.txt"}));
    EXPECT_TRUE(plan.orphans.empty());
    ASSERT_EQ(index.files.size(), 2u);
    EXPECT_EQ(index.files.at("ok.txt"), stamp_of("ok.txt", tvcore::sha256_hex("hello")));
    // The index records what is on disk, not what the manifest wants.
    EXPECT_EQ(index.files.at("sub/changed.txt"), stamp_of("sub/changed.txt", tvcore::sha256_hex("old!")));
    EXPECT_EQ(tvcore::load_local_index(dir_), index);
  }
}

TEST_F(Scan, MatchingStampIsTrustedUnlessRepairing) {
  manifest_.files = {entry("a.bin", "content")};
  put("a.bin", "content");
  const std::string wrong(64, '0');
  LocalIndex old;
  old.files["a.bin"] = stamp_of("a.bin", wrong);

  save_index(old);
  auto trusted = scan(false);
  ASSERT_TRUE(trusted);
  EXPECT_EQ(paths_of(trusted->first.downloads), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(trusted->second, old);

  save_index(old);
  auto repaired = scan(true);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(repaired->first.downloads.empty());
  EXPECT_EQ(repaired->second.files.at("a.bin").sha256, manifest_.files[0].sha256);
}

TEST_F(Scan, NewModificationTimeIsHashedAndRecorded) {
  manifest_.files = {entry("a.bin", "content")};
  const fs::path p = put("a.bin", "content");
  LocalIndex old;
  old.files["a.bin"] = stamp_of("a.bin", manifest_.files[0].sha256);
  save_index(old);
  testsupport::set_mtime(p, testsupport::mtime_of(p) - std::chrono::hours(5));

  auto r = scan();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->first.downloads.empty());
  EXPECT_EQ(r->second.files.at("a.bin"), stamp_of("a.bin", manifest_.files[0].sha256));
  EXPECT_NE(r->second.files.at("a.bin").mtime, old.files.at("a.bin").mtime);
}

TEST_F(Scan, IndexEntryInAnotherLetterCaseIsReindexedUnderTheManifestPath) {
  struct Case {
    const char* indexed;
    const char* listed;
  };
  // The last pair matches only under full lower-casing: U+0130 becomes "i" and U+0307.
  const Case cases[] = {{"Data/A.txt", "data/a.txt"}, {"ÇÃO/Ä.txt", "ção/ä.txt"}, {"\xC4\xB0.txt", "i\xCC\x87.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    manifest_.files = {entry(c.listed, "x")};
    put(c.listed, "x");
    LocalIndex old;
    old.files[c.indexed] = {1, 1, manifest_.files[0].sha256};
    save_index(old);

    auto r = scan();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first.downloads.empty());
    EXPECT_TRUE(r->first.orphans.empty());
    ASSERT_EQ(r->second.files.size(), 1u);
    EXPECT_EQ(r->second.files.at(c.listed), stamp_of(c.listed, manifest_.files[0].sha256));
  }
}

TEST_F(Scan, SimpleLowerCasingIsNotEnough) {
  // "İ" lower-cases to "i" only in the simple mapping; full lower-casing keeps the dot.
  manifest_.files = {entry("i.txt", "x")};
  put("i.txt", "x");
  LocalIndex old;
  old.files["\xC4\xB0.txt"] = {1, 1, manifest_.files[0].sha256};
  save_index(old);
  auto r = scan();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.orphans, std::vector<std::string>{"\xC4\xB0.txt"});
}

TEST_F(Scan, DeletesAndOrphans) {
  manifest_.files = {entry("keep.txt", "k")};
  put("keep.txt", "k");
  put("old/present.txt", "p");
  put("old/case.txt", "c");
  put("stray.txt", "s");
  fs::create_directories(dir_ / "old" / "folder");
  const bool links = testsupport::symlinks_work(dir_);  // not under Wine
  if (links) testsupport::make_symlink(dir_ / "nowhere", dir_ / "old" / "link");
  manifest_.delete_ = {"old/present.txt", "old/absent.txt", "old/link", "Old/Case.txt", "old/folder"};

  LocalIndex old;
  for (const char* p : {"old/present.txt", "old/absent.txt", "old/case.txt", "stray.txt", "a/orphan.txt"})
    old.files[p] = {1, 1, std::string(64, 'a')};
  save_index(old);

  auto r = scan();
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& [plan, index] = *r;
  std::vector<std::string> deletes = {"old/present.txt"};
  // A dangling link is present: its own metadata is read, not its target's.
  if (links) deletes.push_back("old/link");
#ifdef _WIN32
  // Names that differ only in letter case name the same file on Windows.
  deletes.push_back("Old/Case.txt");
#endif
  deletes.push_back("old/folder");
  EXPECT_EQ(plan.deletes, deletes);
  EXPECT_EQ(plan.orphans, (std::vector<std::string>{"a/orphan.txt", "stray.txt"}));
  std::vector<std::string> kept;
  for (const auto& [p, e] : index.files) kept.push_back(p);
  // The present delete keeps its entry for the apply step; the absent one and the one that
  // matches a delete only in letter case lose theirs.
  EXPECT_EQ(kept, (std::vector<std::string>{"a/orphan.txt", "keep.txt", "old/present.txt", "stray.txt"}));
}

TEST_F(Scan, SharedContentIsListedForEveryEntry) {
  manifest_.files = {entry("a/x.dll", "same"), entry("b/x.dll", "same")};
  auto r = scan();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.downloads, manifest_.files);
}

TEST_F(Scan, ProgressAfterTheFirstEverySixteenthAndTheLastFile) {
  struct Case {
    int files;
    std::vector<std::uint64_t> reported;
  };
  const Case cases[] = {{1, {1}}, {2, {1, 2}}, {16, {1, 16}}, {17, {1, 17}}, {18, {1, 17, 18}}, {33, {1, 17, 33}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    manifest_.files.clear();
    std::uint64_t total = 0;
    for (int i = 1; i <= c.files; ++i) {
      const std::string content(static_cast<std::size_t>(i), 'x');
      manifest_.files.push_back(entry("f" + std::to_string(i), content));
      total += content.size();
      if (i % 2 == 0) put("f" + std::to_string(i), content);  // odd files are missing
    }
    auto r = scan();
    ASSERT_TRUE(r);
    std::vector<std::uint64_t> reported;
    for (const ProgressEvent& e : events_) {
      reported.push_back(e.files_done);
      std::uint64_t seen = 0;
      for (std::uint64_t i = 1; i <= e.files_done; ++i) seen += i;
      ProgressEvent want;
      want.phase = Phase::Validating;
      want.loaded = seen;
      want.total = total;
      want.files_done = e.files_done;
      want.files_total = static_cast<std::uint64_t>(c.files);
      EXPECT_EQ(e, want);
    }
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(events_.back().loaded, total);
  }
}

TEST_F(Scan, ManifestWithoutFilesSendsNoRecordButStillWorksOutTheRest) {
  put("gone.txt", "g");
  manifest_.delete_ = {"gone.txt"};
  LocalIndex old;
  old.files["orphan.txt"] = {1, 1, "x"};
  old.files["gone.txt"] = {1, 1, "y"};
  save_index(old);

  auto r = scan();
  ASSERT_TRUE(r);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(r->first.downloads.empty());
  EXPECT_EQ(r->first.deletes, std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(r->first.orphans, std::vector<std::string>{"orphan.txt"});
  EXPECT_EQ(tvcore::load_local_index(dir_), old);  // saved again, unchanged
}

// A start with nothing to change must not rewrite a large index. The index is written here in
// a compact layout that no save produces, so a rewrite shows in its text.
TEST_F(Scan, IndexIsWrittenOnlyWhenTheScanChangedItOrItWasUnusable) {
  struct Case {
    const char* what;
    const char* index;  // the file's text before the scan; {} for no file
    bool touch_a;       // give a.bin a new modification time (same content)
    bool remove_b;      // delete b.bin from the disk
    bool rewritten;
  };
  const Case cases[] = {
      {"nothing changed", "current", false, false, false},
      {"a new modification time", "current", true, false, true},
      {"a file gone from the disk", "current", false, true, true},
      {"no index", nullptr, false, false, true},
      {"an index that does not read", "{\"files\": 1}", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    manifest_.files = {entry("a.bin", "aaa"), entry("sub/b.bin", "bb")};
    const fs::path a = put("a.bin", "aaa");
    put("sub/b.bin", "bb");
    std::string text;
    if (c.index && std::string_view(c.index) == "current") {
      const IndexEntry ea = stamp_of("a.bin", manifest_.files[0].sha256);
      const IndexEntry eb = stamp_of("sub/b.bin", manifest_.files[1].sha256);
      text = "{\"files\":{\"a.bin\":[" + std::to_string(ea.size) + "," + std::to_string(ea.mtime) + ",\"" + ea.sha256 +
             "\"],\"sub/b.bin\":[" + std::to_string(eb.size) + "," + std::to_string(eb.mtime) + ",\"" + eb.sha256 +
             "\"]}}";
    } else if (c.index) {
      text = c.index;
    }
    if (c.index) put(".update/index.json", text);
    if (c.touch_a) testsupport::set_mtime(a, testsupport::mtime_of(a) - std::chrono::hours(3));
    if (c.remove_b) fs::remove(dir_ / "sub" / "b.bin");

    auto r = scan();
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(fs::exists(tvcore::index_path(dir_)));
    const std::string after = testsupport::read_text_file(tvcore::index_path(dir_));
    EXPECT_EQ(after != text, c.rewritten);
    // Written or not, the file says what the scan returned.
    EXPECT_EQ(tvcore::load_local_index(dir_), r->second);
  }
}

// Installations of a few thousand files and more are stamped a folder at a time on several
// threads; what the scan finds must not depend on that.
TEST_F(Scan, LargeInstallationAcrossManyFolders) {
  constexpr int kFiles = 2600;
  LocalIndex old;
  std::vector<std::string> want_downloads;
  for (int i = 0; i < kFiles; ++i) {
    // Files of one folder are not listed together, and some lie at the top.
    const std::string rel =
        i % 10 == 0 ? "top-" + std::to_string(i) : "d" + std::to_string(i % 37) + "/f" + std::to_string(i);
    const std::string content = "file " + std::to_string(i);
    manifest_.files.push_back(entry(rel, content));
    if (i % 300 == 7) {
      want_downloads.push_back(rel);  // missing
      continue;
    }
    put(rel, i % 300 == 8 ? "changed " + std::to_string(i) : content);
    if (i % 300 == 8) want_downloads.push_back(rel);  // another size: fetched, and dropped from the index
    if (i % 300 != 9) old.files[rel] = stamp_of(rel, manifest_.files.back().sha256);  // 9: not indexed yet
  }
  save_index(old);

  auto r = scan();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(paths_of(r->first.downloads), want_downloads);
  EXPECT_EQ(r->second.files.size(), static_cast<std::size_t>(kFiles - 18));
  for (int i = 9; i < kFiles; i += 300) {
    const std::string& rel = manifest_.files[static_cast<std::size_t>(i)].path;
    EXPECT_EQ(r->second.files.at(rel), stamp_of(rel, manifest_.files[static_cast<std::size_t>(i)].sha256));
  }
  EXPECT_EQ(events_.size(), static_cast<std::size_t>((kFiles + 15) / 16 + 1));  // 1, 17, ..., 2593, and 2600
}

// The paths are all checked before any file is looked at, but a failure is still the one of the
// first file that fails in manifest order.
TEST_F(Scan, TheFirstFileThatFailsDecidesTheError) {
  fs::create_directories(dir_ / "dir.pak");
  const auto stamp = tvcore::file_stamp(dir_ / "dir.pak");
  ASSERT_TRUE(stamp);
  FileEntry unreadable = entry("dir.pak", "");
  unreadable.size = stamp->size;
  struct Case {
    const char* what;
    std::vector<FileEntry> files;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"unreadable, then unsafe", {unreadable, entry("a/../b", "b")}, ErrorKind::IoPath},
      {"unsafe, then unreadable", {entry("a/../b", "b"), unreadable}, ErrorKind::InvalidManifest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manifest_.files = c.files;
    auto r = scan();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
  }
}

TEST_F(Scan, FailuresLeaveTheIndexFileAsItWas) {
  struct Case {
    const char* what;
    std::vector<FileEntry> files;
    std::vector<std::string> deletes;
    bool cancel_before = false;
    bool cancel_after_first = false;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"cancelled before the first file", {entry("a", "a")}, {}, true, false, ErrorKind::Cancelled, ""},
      {"cancelled after the first file", {entry("a", "a"), entry("b", "b")}, {}, false, true, ErrorKind::Cancelled, ""},
      {"unsafe file path",
       {entry("a", "a"), entry("x/../b", "b")},
       {},
       false,
       false,
       ErrorKind::InvalidManifest,
       "unsafe path x/../b: bad component"},
      {"unsafe delete path",
       {entry("a", "a")},
       {".update/index.json"},
       false,
       false,
       ErrorKind::InvalidManifest,
       "unsafe path .update/index.json: reserved directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("a", "a");
    LocalIndex old;
    old.files["stale.txt"] = {9, 9, "z"};
    save_index(old);
    const std::string before = testsupport::read_text_file(tvcore::index_path(dir_));

    manifest_.files = c.files;
    manifest_.delete_ = c.deletes;
    if (c.cancel_before) cancel_.raise();
    else cancel_.lower();
    events_.clear();
    auto r = tvcore::scan_install(dir_, manifest_, false, cancel_, [&](ProgressEvent e) {
      events_.push_back(e);
      if (c.cancel_after_first) cancel_.raise();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
    if (c.cancel_before) {
      EXPECT_TRUE(events_.empty());
    }
    EXPECT_EQ(testsupport::read_text_file(tvcore::index_path(dir_)), before);
    EXPECT_FALSE(fs::exists(dir_ / ".update" / "index.tmp"));
  }
}

TEST_F(Scan, UnreadableFileOfTheRightSizeEndsTheScan) {
  // A folder where a file should be: its stamp reads fine, hashing it does not.
  fs::create_directories(dir_ / "dir.pak");
  const auto stamp = tvcore::file_stamp(dir_ / "dir.pak");
  ASSERT_TRUE(stamp);
  FileEntry e = entry("dir.pak", "");
  e.size = stamp->size;
  manifest_.files = {e};
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(r.error().path(), dir_ / "dir.pak");
  EXPECT_FALSE(fs::exists(tvcore::index_path(dir_)));
}

TEST_F(Scan, IndexThatCannotBeSavedFailsTheScan) {
  put(".update", "not a folder");
  manifest_.files = {entry("a", "a")};
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::IoPath);
}

}  // namespace
