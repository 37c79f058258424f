// The update run end to end on real folders against the test content server: first install,
// no-op and repair runs, updates with deletes and orphans, roll-back, the run lock within and
// across processes, cancels and killed runs that the next run completes, shared objects,
// download scheduling, and manifests that try to write outside the channel folder.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "file_times.hpp"
#include "platform/file_lock.hpp"
#include "run_fixture.hpp"
#include "hash.hpp"
#include "tvcore/index.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;
using testsupport::random_bytes;
using testsupport::Release;
using testsupport::ReleaseSpec;
using testsupport::snapshot_tree;
using testsupport::sorted;
using testsupport::text_bytes;
using testsupport::TreeFiles;
using testsupport::write_file;
using tvcore::ErrorKind;
using tvcore::Manifest;
using tvcore::Phase;
using tvcore::ProgressEvent;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

ProgressEvent bare(Phase phase) {
  ProgressEvent e;
  e.phase = phase;
  return e;
}

ReleaseSpec base_release() {
  ReleaseSpec spec;
  spec.files = {
      {"bin/client.exe", random_bytes(70'000, 1)},
      {"data/things.dat", text_bytes(50'000, 2)},
      {"data/more/deep.txt", "deep\n"},
      {"readme.txt", "hello\n"},
  };
  spec.compress = [](std::string_view path) { return path.starts_with("data/"); };
  return spec;
}

// Version 1 with a file that version 2 deletes; version 2 replaces two files and adds one in a
// new folder.
const ReleaseSpec kVersion1 = [] {
  ReleaseSpec spec = base_release();
  spec.files.emplace_back("old/gone.txt", "deleted by the manifest\n");
  return spec;
}();
const ReleaseSpec kVersion2 = [] {
  ReleaseSpec spec = base_release();
  spec.version = "2.0.0";
  spec.files[0].second = random_bytes(70'000, 5);
  spec.files[3].second = "changed\n";
  spec.files.emplace_back("new/added.bin", "added\n");
  spec.deletes = {"old/gone.txt"};
  return spec;
}();

// Waits until `path` exists with at least `bytes` bytes.
bool wait_for_size(const fs::path& path, std::uintmax_t bytes) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::file_size(path, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class UpdateRun : public testsupport::RunFixture {
 protected:
  tvcore::InstalledState installed() const {
    auto s = tvcore::load_installed_state(dir_);
    EXPECT_TRUE(s);
    return s.value_or(tvcore::InstalledState{});
  }
  void install(const Release& r) {
    auto s = run(*r.manifest);
    ASSERT_TRUE(s) << s.error().to_string();
    log_.clear();
  }

  // A run of `v2` over version 1 that fails in its apply once `after` changes are made and
  // leaves version 1 (its tree `before`); then one that completes the update from the objects
  // that the undo put back into the staging store.
  void fail_then_complete(const Release& v2, std::size_t after, const testsupport::TreeSnapshot& before) {
    hooks_.fail_apply_after = after;
    auto failed = run(*v2.manifest);
    hooks_.fail_apply_after.reset();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "injected failure");
    EXPECT_EQ(snapshot_tree(dir_, {".update"}), before);
    EXPECT_EQ(installed().version, "1.0.0");

    auto ok = run(*v2.manifest);
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->bytes_received, 0u);
    EXPECT_EQ(files_on_disk(), sorted(kVersion2.files));
    EXPECT_EQ(installed().version, "2.0.0");
  }
};

TEST_F(UpdateRun, FirstInstallFromTheSignedManifest) {
  // Published from a folder, as the operator does it.
  ReleaseSpec spec = base_release();
  const testsupport::TempDir source;
  for (const auto& [path, content] : spec.files) write_file(source.path() / path, content);
  spec.files = testsupport::read_tree(source.path());
  ASSERT_EQ(spec.files, sorted(base_release().files));
  const Release release = publish(spec);
  // The run works from a manifest fetched and checked as the launcher does it.
  auto doc = tvcore::fetch_signed(engine_, tvcore::url_join(server_.base_url(), "live/manifest.json").value());
  ASSERT_TRUE(doc) << doc.error().to_string();
  auto manifest = tvcore::parse_manifest(doc->bytes, "live");
  ASSERT_TRUE(manifest) << manifest.error().to_string();

  auto summary = run(*manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();

  EXPECT_EQ(*summary, (tvcore::RunSummary{"1.0.0", {}, 4, 0, release.object_bytes, 0, 0}));
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
  const auto state = installed();
  EXPECT_EQ(state.version, "1.0.0");
  EXPECT_EQ(state.channel, "live");
  EXPECT_EQ(state.client, spec.client);
  EXPECT_EQ(tvcore::load_local_index(dir_).files.size(), 4u);
  EXPECT_TRUE(fs::exists(dir_ / ".update" / "lock"));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(tvcore::old_dir_path(dir_)));

  const auto events = log_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), bare(Phase::Validating));
  EXPECT_EQ(events.back(), bare(Phase::Done));
  EXPECT_EQ(phases(), (std::vector{Phase::Validating, Phase::Downloading, Phase::Applying, Phase::Done}));
  std::uint64_t total = 0;
  for (const auto& f : release.manifest->files) total += f.stored_len();
  ProgressEvent last_download = bare(Phase::Downloading);
  last_download.loaded = last_download.total = total;
  last_download.files_done = last_download.files_total = 4;
  ProgressEvent applying = bare(Phase::Applying);
  applying.files_total = 4;
  const auto at = std::find(events.begin(), events.end(), applying);
  ASSERT_NE(at, events.end());
  EXPECT_EQ(*(at - 1), last_download);
  EXPECT_EQ(diag_.text(), "");
}

TEST_F(UpdateRun, UnchangedFolderDownloadsNothingAndRewritesTheInstalledState) {
  const Release release = publish(base_release());
  install(release);
  const auto before = installed();
  const auto requests = server_.request_count(release.object_paths.at("bin/client.exe"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3));

  auto summary = run(*release.manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(*summary, (tvcore::RunSummary{"1.0.0", {}, 0, 0, 0, 0, 0}));
  EXPECT_EQ(server_.request_count(release.object_paths.at("bin/client.exe")), requests);
  EXPECT_GT(installed().applied_at, before.applied_at);
  EXPECT_EQ(phases(), (std::vector{Phase::Validating, Phase::Done}));
  EXPECT_EQ(log_.events().front(), bare(Phase::Validating));
  EXPECT_EQ(log_.events().back(), bare(Phase::Done));
}

TEST_F(UpdateRun, UpdateChangesAddsDeletesAndRemovesOrphans) {
  ReleaseSpec v1 = base_release();
  v1.files.emplace_back("old/gone.txt", "deleted by the manifest\n");
  v1.files.emplace_back("old/orphan.txt", "no longer listed\n");
  install(publish(v1));

  ReleaseSpec v2 = base_release();
  v2.version = "2.0.0";
  v2.files[1].second = text_bytes(60'000, 9);  // changed
  v2.files.emplace_back("new/added.bin", random_bytes(5000, 3));
  v2.deletes = {"old/gone.txt"};
  const Release r2 = publish(v2);

  auto summary = run(*r2.manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->downloaded_files, 2u);
  EXPECT_EQ(summary->deleted_files, 2u);  // the delete and the orphan
  EXPECT_EQ(summary->removed, std::vector<std::string>{"old/orphan.txt"});
  EXPECT_EQ(files_on_disk(), sorted(v2.files));
  EXPECT_FALSE(fs::exists(dir_ / "old"));  // emptied folders go too
  EXPECT_EQ(installed().version, "2.0.0");
  EXPECT_EQ(phases(),
            (std::vector{Phase::Validating, Phase::Downloading, Phase::Applying, Phase::Cleaning, Phase::Done}));
  EXPECT_TRUE(fs::exists(dir_ / ".update" / "cleanup.log"));

  // Only an orphan left to remove: no apply step.
  log_.clear();
  ReleaseSpec v3 = v2;
  v3.version = "3.0.0";
  v3.files.pop_back();
  v3.deletes.clear();
  auto s3 = run(*publish(v3).manifest);
  ASSERT_TRUE(s3) << s3.error().to_string();
  EXPECT_EQ(s3->downloaded_files, 0u);
  EXPECT_EQ(s3->deleted_files, 1u);
  EXPECT_EQ(s3->removed, std::vector<std::string>{"new/added.bin"});
  EXPECT_EQ(phases(), (std::vector{Phase::Validating, Phase::Cleaning, Phase::Done}));
  EXPECT_EQ(files_on_disk(), sorted(v3.files));
}

TEST_F(UpdateRun, RepairFindsAFileChangedBehindTheIndex) {
  const ReleaseSpec spec = base_release();
  const Release release = publish(spec);
  install(release);
  // Same size, same modification time, other content: only hashing can tell.
  const fs::path victim = dir_ / "bin" / "client.exe";
  const auto mtime = testsupport::mtime_of(victim);
  write_file(victim, random_bytes(70'000, 99));
  testsupport::set_mtime(victim, mtime);

  auto trusting = run(*release.manifest);
  ASSERT_TRUE(trusting);
  EXPECT_EQ(trusting->downloaded_files, 0u);

  auto repaired = run(*release.manifest, true);
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_EQ(repaired->downloaded_files, 1u);
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
}

TEST_F(UpdateRun, FailedApplyLeavesTheFolderAsItWasAndTheNextRunSucceeds) {
  for (std::size_t after : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(after);
    fs::remove_all(dir_);
    install(publish(kVersion1));
    const auto before = snapshot_tree(dir_, {".update"});
    fail_then_complete(publish(kVersion2), after, before);
  }
}

// A run whose process ended in the middle of its apply (the engine in a child program that ends
// itself there). The next run undoes that apply where it takes the folder's lock, before its
// scan looks at the files: its own apply, undone in its turn, then brings back version 1 byte
// for byte, not the mixed tree it would otherwise have found. The run after it completes the
// update from what the first one had fetched.
TEST_F(UpdateRun, NextRunUndoesAnApplyCutShortBeforeItLooksAtTheFiles) {
  install(publish(kVersion1));
  const auto before = snapshot_tree(dir_, {".update"});
  const Release r2 = publish(kVersion2);
  const fs::path manifest_file = root_.path() / "manifest-2.json";
  write_file(manifest_file, r2.manifest_json);

  // Half-way: the first replacement made, the second one's file moved aside.
  testsupport::ChildProcess child(
      testsupport::test_program("update_child"),
      {tvcore::path_display_text(dir_), tvcore::path_display_text(manifest_file), "live", "9"});
  ASSERT_EQ(child.wait(), tvcore::TestHooks::kEndedAtStep);
  ASSERT_NE(snapshot_tree(dir_, {".update"}), before);
  fail_then_complete(r2, 0, before);
}

TEST_F(UpdateRun, SharedObjectIsDownloadedOnceForEveryEntry) {
  const std::string content = random_bytes(10'000, 7);
  ReleaseSpec spec;
  spec.files = {{"a/one.bin", content}, {"b/two.bin", content}};
  const Release release = publish(spec);

  auto summary = run(*release.manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->downloaded_files, 2u);
  EXPECT_EQ(summary->bytes_received, content.size());
  EXPECT_EQ(server_.request_count(release.object_paths.at("a/one.bin")), 1u);
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
  std::optional<ProgressEvent> last;
  for (const auto& e : log_.events())
    if (e.phase == Phase::Downloading) last = e;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->files_done, 2u);
  EXPECT_EQ(last->files_total, 2u);
  EXPECT_EQ(last->total, 2 * content.size());
  EXPECT_EQ(last->loaded, last->total);
}

TEST_F(UpdateRun, UnparsableUrlFailsBeforeAnyDownload) {
  const Release release = publish(base_release());
  Manifest m = *release.manifest;
  m.files[2].url = "not a url";
  auto r = run(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidManifest);
  EXPECT_TRUE(r.error().text().starts_with("bad url not a url: ")) << r.error().text();
  for (const auto& [path, object] : release.object_paths) EXPECT_EQ(server_.request_count(object), 0u) << path;
}

// With the first object held by the server, the second is asked for only when more than one
// download may run at once.
TEST_F(UpdateRun, DownloadsRunAtMostParallelDownloadsAtOnce) {
  struct Case {
    std::size_t parallel;
    bool concurrent;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.parallel);
    fs::remove_all(dir_);
    ReleaseSpec spec;
    spec.version = "p" + std::to_string(c.parallel);
    spec.files = {{"first.bin", random_bytes(1000, 10 + c.parallel)},
                  {"second.bin", random_bytes(1000, 20 + c.parallel)}};
    const Release release = publish(spec);
    const std::string first = release.object_paths.at("first.bin");
    const std::string second = release.object_paths.at("second.bin");
    server_.stall(first);
    engine_.parallel_downloads = c.parallel;

    tvcore::Result<tvcore::RunSummary> result = tvcore::fail(tvcore::EngineError::other("not run"));
    std::jthread runner([&] { result = run(*release.manifest); });
    ASSERT_TRUE(server_.wait_for_requests(first, 1, kWait));
    EXPECT_EQ(server_.wait_for_requests(second, 1, std::chrono::milliseconds(c.concurrent ? 5000 : 150)), c.concurrent);
    server_.release(first);
    runner.join();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(files_on_disk(), sorted(spec.files));
  }
}

TEST_F(UpdateRun, FirstFailedDownloadEndsTheRunAndDropsTheOthers) {
  ReleaseSpec spec;
  spec.files = {{"held.bin", random_bytes(1000, 1)}, {"missing.bin", random_bytes(1000, 2)}};
  const Release release = publish(spec);
  server_.stall(release.object_paths.at("held.bin"));
  server_.remove(release.object_paths.at("missing.bin"));

  auto r = run(*release.manifest);  // returns although the held download never gets an answer
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(r.error().text().starts_with("404 Not Found for ")) << r.error().text();
  EXPECT_FALSE(engine_.cancel.raised());  // the user's cancel is not how the others stop
  server_.release(release.object_paths.at("held.bin"));
}

TEST_F(UpdateRun, SecondRunOnTheSameFolderIsBusyWhileTheFirstGoesOn) {
  const ReleaseSpec spec = base_release();
  const Release release = publish(spec);
  const std::string held = release.object_paths.at("bin/client.exe");
  server_.stall(held);

  tvcore::Result<tvcore::RunSummary> first = tvcore::fail(tvcore::EngineError::other("not run"));
  std::jthread runner([&] { first = run(*release.manifest); });
  ASSERT_TRUE(server_.wait_for_requests(held, 1, kWait));

  auto second = tvcore::run_update(engine_, *release.manifest, false, {}, diag_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(second.error().to_string(), "another update is running for this install dir");

  server_.release(held);
  runner.join();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
}

// A run that ended after an object had arrived whole, while finalize checked it or before it
// gave it its final name, left it under the temporary name in the store: the next run
// installs it without asking for it again.
TEST_F(UpdateRun, ObjectLeftWholeUnderItsTemporaryNameIsNotDownloadedAgain) {
  ReleaseSpec spec;
  const std::string big = random_bytes(500'000, 5);
  spec.files = {{"big.bin", big}, {"small.bin", "small\n"}};
  const Release release = publish(spec);
  write_file(staging() / (tvcore::sha256_hex(big) + ".tmp"), big);

  auto r = run(*release.manifest);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
  EXPECT_EQ(server_.request_count(release.object_paths.at("big.bin")), 0u);
  EXPECT_EQ(server_.request_count(release.object_paths.at("small.bin")), 1u);
  EXPECT_EQ(r->bytes_received, 6u);
  EXPECT_FALSE(fs::exists(staging()));
}

#ifndef _WIN32
// The other process is a fork() of this test: POSIX-only. Its Windows form needs a child
// program of its own, still to be written.
TEST_F(UpdateRun, LockHeldByAnotherProcessMakesTheRunBusy) {
  const Release release = publish(base_release());
  const fs::path lock_path = dir_ / ".update" / "lock";
  write_file(lock_path, "kept");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    auto lock = platform::LockFile::open(lock_path);
    const char ok = lock && !lock->try_lock_exclusive() ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(done[0], &c, 1);  // holds the lock until the parent closes its end
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  auto busy = run(*release.manifest);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), ErrorKind::Busy);

  close(done[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  auto after = run(*release.manifest);
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(testsupport::read_text_file(lock_path), "kept");  // never truncated, never deleted
  close(ready[0]);
}
#endif

// A cancel that came while the check fetched its documents is the run's as well: the run keeps
// it and ends at its first cancel point, as one during the scan does.
TEST_F(UpdateRun, ACancelBeforeOrDuringTheScanStopsTheRun) {
  const Release release = publish(base_release());
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "before the run" : "during the scan");
    next_check();
    if (before) engine_.cancel.raise();
    log_.set_hook([this](const ProgressEvent& e) {
      if (e.phase == Phase::Validating && e.files_done == 1) engine_.cancel.raise();
    });
    auto r = run(*release.manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(fs::exists(staging()));
    for (const auto& [path, object] : release.object_paths) EXPECT_EQ(server_.request_count(object), 0u) << path;
  }
}

TEST_F(UpdateRun, CancelDuringDownloadsKeepsWhatArrivedForTheNextRun) {
  ReleaseSpec spec;
  const std::string big = random_bytes(2'000'000, 4);
  spec.files = {{"big.bin", big}, {"small.bin", "small\n"}};
  const Release release = publish(spec);
  const std::string big_object = release.object_paths.at("big.bin");
  const std::string small_object = release.object_paths.at("small.bin");
  server_.stall(big_object, 600'000);
  const fs::path part = staging() / (tvcore::sha256_hex(big) + ".part");

  tvcore::Result<tvcore::RunSummary> first = tvcore::fail(tvcore::EngineError::other("not run"));
  std::jthread runner([&] { first = run(*release.manifest); });
  ASSERT_TRUE(wait_for_size(staging() / tvcore::sha256_hex("small\n"), 6));
  ASSERT_TRUE(wait_for_size(part, 256 * 1024));  // the server holds the rest
  engine_.cancel.raise();
  server_.release(big_object);
  runner.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Cancelled);
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);

  next_check();
  auto second = run(*release.manifest);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
  EXPECT_EQ(server_.request_count(small_object), 1u);
  const auto requests = server_.requests(big_object);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(second->bytes_received, big.size() - kept);
}

#ifndef _WIN32
// The other process is a fork() of this test: POSIX-only. Its Windows form needs a child
// program of its own, still to be written.
TEST_F(UpdateRun, RunKilledDuringItsDownloadsIsCompletedByTheNextRun) {
  ReleaseSpec spec;
  const std::string big = random_bytes(3'000'000, 8);
  spec.files = {{"big.bin", big}, {"other.txt", "other\n"}};
  const Release release = publish(spec);
  const std::string big_object = release.object_paths.at("big.bin");
  server_.stall(big_object, 1'000'000);
  const fs::path part = staging() / (tvcore::sha256_hex(big) + ".part");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const tvcore::Engine engine = publisher_.engine(dir_);
    std::ostringstream quiet;
    auto r = tvcore::run_update(engine, *release.manifest, false, {}, quiet);
    _exit(r ? 0 : 1);
  }
  const bool started = wait_for_size(part, 256 * 1024);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  server_.release(big_object);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto kept = fs::file_size(part);

  auto r = run(*release.manifest);  // the dead run's lock went with its process
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(files_on_disk(), sorted(spec.files));
  const auto requests = server_.requests(big_object);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_FALSE(fs::exists(staging()));
}
#endif

// Manifests that name paths outside the channel folder or inside its ".update" folder.
const std::vector<std::string> kHostilePaths = {
    "../x", ".update/lock", ".UPDATE/index.json", "/tmp/x", "a/../../x", "a/./../../x", "..",
};

TEST_F(UpdateRun, HostilePathsAreRefusedByTheManifestChecks) {
  for (const std::string& path : kHostilePaths) {
    SCOPED_TRACE(path);
    ReleaseSpec as_file = base_release();
    as_file.files.emplace_back(path, "evil\n");
    const auto listed = publisher_.publish(as_file).manifest;
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), ErrorKind::InvalidManifest);

    ReleaseSpec as_delete = base_release();
    as_delete.deletes = {path};
    const auto deleted = publisher_.publish(as_delete).manifest;
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind(), ErrorKind::InvalidManifest);
  }
}

TEST_F(UpdateRun, HandBuiltHostileManifestWritesNothingOutsideTheFolder) {
  const Release release = publish(base_release());
  install(release);
  write_file(root_.path() / "x", "outside\n");
  write_file(dir_ / ".update" / "lock", "");
  const auto outside = [&] { return snapshot_tree(root_.path(), {kChannelFolder}); };
  const auto engine_files = [&] {
    return std::pair{testsupport::read_text_file(dir_ / ".update" / "lock"),
                     testsupport::read_text_file(dir_ / ".update" / "installed.json")};
  };
  const auto before_outside = outside();
  const auto before_engine = engine_files();
  const auto before_tree = snapshot_tree(dir_, {".update"});

  auto expect_refused = [&](const Manifest& m) {
    auto r = run(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidManifest) << r.error().to_string();
    EXPECT_EQ(outside(), before_outside);
    EXPECT_EQ(engine_files(), before_engine);
    EXPECT_EQ(snapshot_tree(dir_, {".update"}), before_tree);
  };
  std::vector<std::string> paths = kHostilePaths;
  paths.push_back((root_.path() / "x").generic_string());  // absolute
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Manifest as_file = *release.manifest;
    as_file.files.push_back(as_file.files[0]);
    as_file.files.back().path = path;
    as_file.files.back().sha256 = tvcore::sha256_hex("evil\n");
    expect_refused(as_file);

    Manifest as_delete = *release.manifest;
    as_delete.delete_ = {path};
    expect_refused(as_delete);
  }
  // A digest is a file name in the staging store; one that climbs out of it is refused too.
  Manifest bad_digest = *release.manifest;
  bad_digest.files[0].sha256 = "../../../x";
  expect_refused(bad_digest);
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// Links that the user (or anyone) put into the channel folder: a manifest path never reaches
// through one to another place, and the engine's own folder holds none.
TEST_F(UpdateRun, LinksLeadingOutsideTheFolderAreRefusedBeforeAnyChange) {
  TOLVAREN_REQUIRE_SYMLINKS(root_.path());
  const Release release = publish(base_release());
  const fs::path elsewhere = root_.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> link;             // run after the first install
    std::function<void(Manifest&)> change;  // the next release
    std::string refused;                    // relative to the channel folder
  };
  const std::vector<Case> cases = {
      {"folder of a new file",
       [&] {
         fs::remove_all(dir_ / "data");
         testsupport::make_directory_symlink(elsewhere, dir_ / "data");
       },
       [](Manifest& m) { m.files[1].sha256 = tvcore::sha256_hex("x"); }, "data"},
      {"folder of a delete",
       [&] {
         fs::remove_all(dir_ / "data");
         testsupport::make_directory_symlink(elsewhere, dir_ / "data");
       },
       [](Manifest& m) { m.delete_ = {"data/y.bin"}; }, "data"},
      {"the engine's folder",
       [&] {
         fs::rename(dir_ / ".update", elsewhere / ".update");
         testsupport::make_directory_symlink(elsewhere / ".update", dir_ / ".update");
       },
       [](Manifest& m) { m.delete_ = {"readme.txt"}; }, ".update"},
      {"the backup folder", [&] { testsupport::make_directory_symlink(elsewhere / "old", tvcore::old_dir_path(dir_)); },
       [](Manifest& m) { m.delete_ = {"readme.txt"}; }, ".update/old"},
      {"the staging folder", [&] { testsupport::make_directory_symlink(elsewhere / "staging", staging()); },
       [](Manifest& m) { m.delete_ = {"readme.txt"}; }, ".update/staging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::remove_all(elsewhere);
    install(release);
    write_file(elsewhere / "y.bin", "not the game's\n");
    write_file(elsewhere / "old" / "keep.txt", "kept\n");
    write_file(elsewhere / "staging" / "keep.txt", "kept\n");
    c.link();
    Manifest next = *release.manifest;
    c.change(next);
    const auto outside = snapshot_tree(elsewhere);
    const auto inside = snapshot_tree(dir_, {".update"});

    auto r = run(next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::IoPath) << r.error().to_string();
    EXPECT_EQ(r.error().path(), dir_ / fs::path(c.refused).make_preferred());
    EXPECT_EQ(snapshot_tree(elsewhere), outside);
    EXPECT_EQ(snapshot_tree(dir_, {".update"}), inside);
  }
}

TEST_F(UpdateRun, LinksInsideTheFolderAndLinkedFilesAreChangedAsNames) {
  TOLVAREN_REQUIRE_SYMLINKS(root_.path());
  ReleaseSpec v1 = base_release();
  v1.files.emplace_back("linked.txt", "v1\n");
  v1.files.emplace_back("gone.txt", "v1\n");
  install(publish(v1));
  const fs::path outside_file = root_.path() / "outside.txt";
  write_file(outside_file, "the user's\n");
  // A folder link that stays inside the channel folder is followed; a file link is replaced as
  // a name, and so is one in place of the engine's index and report.
  fs::rename(dir_ / "data", dir_ / "data2");
  testsupport::make_directory_symlink("data2", dir_ / "data");
  for (const char* name : {"linked.txt", "gone.txt"}) {
    fs::remove(dir_ / name);
    testsupport::make_symlink(outside_file, dir_ / name);
  }
  fs::remove(tvcore::index_path(dir_));
  testsupport::make_symlink(outside_file, tvcore::index_path(dir_));
  testsupport::make_symlink(outside_file, dir_ / ".update" / "cleanup.log");

  ReleaseSpec v2 = v1;
  v2.version = "2.0.0";
  v2.files[1].second = "changed through the inside link\n";
  v2.files[4].second = "v2\n";
  v2.files.pop_back();
  v2.deletes = {"gone.txt"};
  auto summary = run(*publish(v2).manifest);
  ASSERT_TRUE(summary) << summary.error().to_string();

  EXPECT_EQ(testsupport::read_text_file(outside_file), "the user's\n");
  EXPECT_EQ(testsupport::read_text_file(dir_ / "data2/things.dat"), "changed through the inside link\n");
  EXPECT_FALSE(platform::entry_info(dir_ / "linked.txt")->name_surrogate);
  EXPECT_EQ(testsupport::read_text_file(dir_ / "linked.txt"), "v2\n");
  EXPECT_FALSE(platform::entry_info(dir_ / "gone.txt").has_value());
  EXPECT_FALSE(platform::entry_info(tvcore::index_path(dir_))->name_surrogate);
  EXPECT_FALSE(fs::exists(tvcore::old_dir_path(dir_)));
}

// An empty file published as a plain object, on each route: per file, compressed, and as the
// last object of a bundle. Before, the plain one renamed a part file that was never made, on
// every run.
TEST_F(UpdateRun, EmptyFilesInstallByEveryRoute) {
  struct Case {
    const char* name;
    bool compress;
    bool bundle;
  };
  for (const Case c : {Case{"plain", false, false}, Case{"compressed", true, false}, Case{"bundle", false, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    diag_.clear();
    ReleaseSpec spec;
    spec.files = {{"bin/client.exe", random_bytes(5000, 4)}, {"logs/empty.txt", ""}};
    if (c.compress) spec.compress = [](std::string_view path) { return path == "logs/empty.txt"; };
    spec.bundle = c.bundle;
    const Release release = publish(spec);
    auto summary = run(*release.manifest);
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(files_on_disk(), sorted(spec.files));
    if (c.bundle) {
      EXPECT_EQ(summary->bundle_objects, 2u) << diag_.text();
    }
    auto again = run(*release.manifest);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->downloaded_files, 0u);
  }
}

// A release that turns the file "data" into a folder, and one that deletes the folder of a
// file it installs: the run ends with exactly the manifest's tree, and the next run finds
// nothing to do.
TEST_F(UpdateRun, DeletesOfFoldersOnTheWayToListedFilesEndWithTheManifestTree) {
  struct Case {
    const char* name;
    TreeFiles before;
    TreeFiles after;
  };
  const std::vector<Case> cases = {
      {"file becomes a folder", {{"data", "a file\n"}}, {{"data/x.bin", "x\n"}}},
      {"delete names the folder of a new file",
       {{"data/a.bin", "a\n"}, {"data/old.bin", "old\n"}},
       {{"data/a.bin", "a\n"}, {"data/b.bin", "b\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    ReleaseSpec v1;
    v1.files = c.before;
    install(publish(v1));
    ReleaseSpec v2;
    v2.version = "2.0.0";
    v2.files = c.after;
    v2.deletes = {"data"};
    const Release r2 = publish(v2);
    auto summary = run(*r2.manifest);
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(files_on_disk(), sorted(c.after));
    auto again = run(*r2.manifest);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->downloaded_files + again->deleted_files, 0u);
    EXPECT_EQ(files_on_disk(), sorted(c.after));
  }
}

// An exception in a thread of the run (here the progress sink, called by the ticker threads of
// both download passes) ends the run with Other instead of the process.
TEST_F(UpdateRun, FailureInsideAThreadOfTheRunEndsItWithOther) {
  for (const bool bundle : {false, true}) {
    SCOPED_TRACE(bundle ? "bundle pass" : "per-file pass");
    fs::remove_all(dir_);
    ReleaseSpec spec;
    spec.files = {{"a.bin", random_bytes(4000, 7)}, {"b.bin", random_bytes(4000, 8)}};
    spec.bundle = bundle;
    const Release r = publish(spec);
    for (const std::string& path : bundle ? r.chunk_paths : std::vector<std::string>{r.object_paths.at("a.bin")})
      server_.trickle(path, 500, std::chrono::milliseconds(60));
    auto throwing = [](ProgressEvent e) {
      if (e.phase == Phase::Downloading && e.speed > 0) throw std::runtime_error("sink broke");
    };
    auto summary = tvcore::run_update(engine_, *r.manifest, false, throwing, diag_);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), ErrorKind::Other);
    EXPECT_EQ(summary.error().text(), "sink broke");
  }
}

}  // namespace
