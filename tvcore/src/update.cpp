// The update run: lock, game check, scan, bundle and per-file downloads, apply with roll-back,
// installed state, removal of the working folders, orphan clean-up.
#include "tvcore/update.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "guarded.hpp"
#include "platform/cpu.hpp"
#include "platform/entry.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "apply.hpp"
#include "bundle.hpp"
#include "cleanup.hpp"
#include "clock.hpp"
#include "download.hpp"
#include "tvcore/game.hpp"
#include "tvcore/index.hpp"
#include "scan.hpp"
#include "tvcore/url.hpp"
#include "worker_pool.hpp"

namespace tvcore {

namespace {

// Removes the staging folder of a finished run. A failure is no fault of the run: whatever stays
// is found again by the next one, which reuses what it can.
void remove_dir_all_owned(const std::filesystem::path& path) noexcept { (void)platform::remove_tree(path); }

using detail::guarded_call;
using detail::run_workers;
using detail::thread_start_failure;

// Copies of the entries of `downloads`, in order, whose object is not in `obtained`: what the
// per-file pass still fetches after the bundle pass (next_not_obtained).
std::vector<FileEntry> not_obtained(std::span<const FileEntry> downloads, const StagedObjects& obtained) {
  std::vector<FileEntry> out;
  for (const FileEntry& e : downloads)
    if (!obtained.contains(e.sha256)) out.push_back(e);
  return out;
}

// Downloads every object of `remaining` once, at most max(parallel_downloads, 1) at a time,
// and returns the staged objects. The first failure stops the other downloads at once.
Result<StagedObjects> per_file_pass(const Engine& engine, const std::vector<FileEntry>& remaining, bool remaining_flag,
                                    const std::filesystem::path& staging, const ProgressCallback& progress,
                                    RunSummary& summary) {
  if (remaining.empty()) return StagedObjects{};

  auto counters = std::make_shared<ProgressCounters>();
  std::uint64_t total = 0;
  for (const FileEntry& e : remaining) total += e.stored_len();
  const std::uint64_t units = remaining.size();
  ProgressTicker ticker;
  try {
    ticker = progress_ticker(counters, progress, total, units,
                             remaining_flag ? TickerMode::PerFileRemaining : TickerMode::PerFile);
  } catch (const std::system_error& e) {
    return fail(thread_start_failure("the progress ticker", e));
  }

  if (const std::error_code ec = platform::make_directories(staging)) return fail(EngineError::io_path(staging, ec));

  std::unordered_map<std::string_view, std::uint64_t> refcount;
  for (const FileEntry& e : remaining) ++refcount[e.sha256];

  struct Job {
    const FileEntry* entry;
    Url url;
  };
  std::vector<Job> jobs;
  std::unordered_set<std::string_view> seen;
  for (const FileEntry& e : remaining) {
    if (!seen.insert(e.sha256).second) continue;
    auto url = Url::parse(e.url);
    if (!url) return fail(EngineError::invalid_manifest("bad url " + e.url + ": " + url.error()));
    jobs.push_back(Job{&e, std::move(*url)});
  }

  // The downloads' own Cancel, below the user's: the first failure raises it, which drops the
  // other downloads at once, wherever they are.
  const Cancel downloads = engine.cancel.child();
  std::mutex mutex;
  std::optional<EngineError> first_error;
  StagedObjects staged;
  std::atomic<std::size_t> next{0};
  auto record_failure = [&](std::size_t, EngineError e) noexcept {
    std::lock_guard lock(mutex);
    if (!first_error) first_error = std::move(e);
  };
  auto work = [&] {
    for (;;) {
      if (downloads.raised()) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.size()) return;
      const Job& job = jobs[i];
      auto file =
          download_object(engine.http_client(), engine.retry, *job.entry, job.url, staging, *counters, downloads);
      std::lock_guard lock(mutex);
      if (first_error) return;  // dropped: another download failed first
      if (!file) {
        first_error = std::move(file.error());
        downloads.raise();
        return;
      }
      counters->files_done.fetch_add(refcount[job.entry->sha256] - 1, std::memory_order_relaxed);
      staged.insert_or_assign(job.entry->sha256, std::move(*file));
    }
  };
  const std::size_t workers = std::min<std::size_t>(std::max<std::size_t>(engine.parallel_downloads, 1), jobs.size());
  auto started = run_workers(
      workers, "a download thread", downloads, [&](std::size_t) { work(); }, record_failure);
  ticker.stop();
  if (!started) return fail(std::move(started.error()));
  if (first_error) return fail(std::move(*first_error));
  // Workers that saw a cancel between two downloads leave jobs undone without a failure.
  if (staged.size() != jobs.size()) return fail(EngineError::cancelled());
  if (auto failure = ticker.failure()) return fail(EngineError::other(std::move(*failure)));

  summary.bytes_received += counters->received.load();
  progress(ProgressEvent::downloading(total, total, units, units, 0, remaining_flag));
  return staged;
}

// The install folder and its ".update" folder, made when missing, and the run lock over them,
// held for as long as the result lives.
Result<platform::LockFile> lock_run(const std::filesystem::path& install) {
  const std::filesystem::path state_dir = install / ".update";
  if (const std::error_code ec = platform::make_directories(install)) return fail(EngineError::io_path(install, ec));
  if (const std::error_code ec = platform::make_directories(state_dir))
    return fail(EngineError::io_path(state_dir, ec));
  // Every file of the run lies under ".update"; a link there would take the writes, and the
  // removal of "old" and "staging", to another place.
  if (auto own = check_state_dirs(install); !own) return fail(std::move(own.error()));

  const std::filesystem::path lock_path = state_dir / "lock";
  auto lock = platform::LockFile::open(lock_path);
  if (!lock) return fail(EngineError::io_path(lock_path, lock.error()));
  if (lock->try_lock_exclusive()) return fail(EngineError::busy());
  return std::move(*lock);
}

// The objects of the plan's downloads in the staging store: the bundle pass first, when the
// manifest offers one, then per file whatever it did not obtain.
Result<StagedObjects> fetch_objects(const Engine& engine, const Manifest& manifest, const UpdatePlan& plan,
                                    const std::filesystem::path& staging, const ProgressCallback& progress,
                                    std::ostream& diagnostics, RunSummary& summary) {
  DiagnosticLines lines(diagnostics);
  StagedObjects obtained;
  if (manifest.bundle && manifest.bundle->format == "objects-v1") {
    auto bundle = bundle_pass(engine, manifest, plan.downloads, staging, progress, lines, platform::processor_count());
    if (!bundle) return fail(std::move(bundle.error()));
    obtained = std::move(bundle->obtained);
    summary.bytes_received += bundle->received;
    summary.bundle_bytes_received += bundle->received;
    summary.bundle_objects = obtained.size();
  }

  const std::vector<FileEntry> remaining = not_obtained(plan.downloads, obtained);
  auto fetched = per_file_pass(engine, remaining, !obtained.empty(), staging, progress, summary);
  if (!fetched) return fail(std::move(fetched.error()));
  StagedObjects staged = std::move(*fetched);
  staged.merge(obtained);
  return staged;
}

// A staged object's bytes reach the disk before the apply step renames it into place:
// otherwise a power loss could leave a file with its listed size and time but other bytes,
// which the index would then trust. One batch for all of them.
Result<void> flush_staged(const StagedObjects& staged) {
  std::vector<std::filesystem::path> objects;
  objects.reserve(staged.size());
  for (const auto& [digest, path] : staged) objects.push_back(path);
  return guarded_call([&]() -> Result<void> {
    if (auto done = platform::flush_files(objects); !done)
      return fail(EngineError::io_path(done.error().path, done.error().error));
    return {};
  });
}

// Brings the install folder's files in line with the plan: the objects fetched and made
// durable, then moved into place by the apply step; the index that the apply step returns.
Result<LocalIndex> change_files(const Engine& engine, const Manifest& manifest, const UpdatePlan& plan,
                                LocalIndex index, const std::filesystem::path& staging,
                                const ProgressCallback& progress, std::ostream& diagnostics,
                                const ApplyOptions& options, RunSummary& summary) {
  const std::filesystem::path& install = engine.channel_dir;
  // Objects are named by their digest in the staging store; a digest that is not one must
  // never become a file name there.
  for (const FileEntry& e : plan.downloads)
    if (!is_content_address(e.sha256)) return fail(EngineError::invalid_manifest("bad sha256 for " + e.path));
  // Refused before anything is downloaded; the apply step checks again before it changes
  // anything.
  if (auto inside = guarded_call([&] { return check_targets_inside(install, plan.downloads, plan.deletes); }); !inside)
    return fail(std::move(inside.error()));

  auto staged = fetch_objects(engine, manifest, plan, staging, progress, diagnostics, summary);
  if (!staged) return fail(std::move(staged.error()));
  if (auto flushed = flush_staged(*staged); !flushed) return fail(std::move(flushed.error()));

  if (auto game = ensure_game_not_running(install); !game) return fail(std::move(game.error()));

  const std::uint64_t planned = plan.downloads.size() + plan.deletes.size();
  progress(ProgressEvent::applying(0, planned));
  return guarded_call([&] {
    return apply_staged(install, plan.downloads, plan.deletes, *staged, progress, planned, std::move(index), options);
  });
}

}  // namespace

Result<RunSummary> run_update(const Engine& engine, const Manifest& manifest, bool repair, ProgressCallback progress) {
  return run_update(engine, manifest, repair, std::move(progress), std::cerr);
}

Result<RunSummary> run_update(const Engine& engine, const Manifest& manifest, bool repair, ProgressCallback progress,
                              std::ostream& diagnostics, const TestHooks& hooks) {
  if (!progress) progress = [](ProgressEvent) {};

  const std::filesystem::path install = engine.channel_dir;
  auto lock = lock_run(install);
  if (!lock) return fail(std::move(lock.error()));
  // An apply that an earlier process did not finish is undone before anything else looks at
  // the files; a folder that stays in doubt is hashed whole by this run, which repairs it.
  const auto settled = guarded_call([&] { return settle_interrupted_apply(install, RunLock::Held); });
  const bool needs_repair = !settled || *settled != ApplySettlement::Settled;
  if (needs_repair) repair = true;
  DiskSteps steps(hooks.end_process_at_step);

  if (auto game = ensure_game_not_running(install); !game) return fail(std::move(game.error()));

  progress(ProgressEvent::validating(0, 0, 0, 0));
  auto scanned =
      guarded_call([&] { return scan_install(install, clone_manifest(manifest), repair, engine.cancel, progress); });
  if (!scanned) return fail(std::move(scanned.error()));
  auto& [plan, index] = *scanned;

  RunSummary summary;
  summary.version = manifest.version;
  summary.downloaded_files = plan.downloads.size();
  summary.deleted_files = plan.deletes.size();

  const std::filesystem::path staging = install / ".update" / "staging";
  if (!plan.downloads.empty() || !plan.deletes.empty()) {
    auto changed = change_files(engine, manifest, plan, std::move(index), staging, progress, diagnostics,
                                {hooks, needs_repair, &steps}, summary);
    if (!changed) return fail(std::move(changed.error()));
    index = std::move(*changed);
  }

  const InstalledState state{manifest.version, manifest.channel, manifest.client, now_millis()};
  steps.next();
  if (auto saved = save_installed_state(install, state); !saved) return fail(std::move(saved.error()));
  // From here on the apply counts as complete, journal or not (settle_interrupted_apply).
  steps.next();
  (void)remove_apply_journal(install);

  remove_old_dir(install);
  remove_dir_all_owned(staging);

  if (!plan.orphans.empty() || !plan.deletes.empty()) {
    progress(ProgressEvent::cleaning());
    auto report = guarded_call([&] {
      return clean_orphans(install, plan.orphans, plan.deletes, std::move(index), manifest.version, &diagnostics);
    });
    if (!report) return fail(std::move(report.error()));
    summary.deleted_files += report->removed.size();
    summary.removed = std::move(report->removed);
  }

  progress(ProgressEvent::done());
  return summary;
}

}  // namespace tvcore
