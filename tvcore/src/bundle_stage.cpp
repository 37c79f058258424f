// The bundle's stage: chunk downloads two at a time, each handed to the parallel, positioned
// extraction of its objects as soon as it is in, and the pass that runs the stage for an update
// and falls back to per-file downloads when it gives less than it should.
#include "bundle.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "guarded.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "download.hpp"
#include "hash.hpp"
#include "io.hpp"
#include "tvcore/url.hpp"
#include "worker_pool.hpp"
#include "zstd_stream.hpp"

namespace tvcore {

void DiagnosticLines::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  return a > kU64Max - b ? kU64Max : a + b;
}

std::string chunk_prefix(std::uint64_t index) { return "bundle chunk " + std::to_string(index); }

}  // namespace

constexpr std::size_t kMaxCopyBuffer = 262'144;

struct ExtractionTools {
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxCopyBuffer);
  ZstdContext zstd;
};

ExtractionTurns::ExtractionTurns(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    all_.push_back(std::make_unique<ExtractionTools>());
    free_.push_back(all_.back().get());
  }
}

ExtractionTurns::~ExtractionTurns() = default;

ExtractionTools& ExtractionTurns::take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !free_.empty(); });
  ExtractionTools* tools = free_.back();
  free_.pop_back();
  return *tools;
}

void ExtractionTurns::give_back(ExtractionTools& tools) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(&tools);
  }
  freed_.notify_one();
}

unsigned extraction_threads(std::size_t jobs, unsigned processors) noexcept {
  const unsigned cap = std::clamp(processors, 1u, 4u);
  return static_cast<unsigned>(std::min<std::size_t>(std::max<std::size_t>(jobs, 1), cap));
}

namespace {

constexpr std::size_t kMinCopyBuffer = 4096;

// Copies one object out of the chunk into `out`; true when it has exactly its size and digest.
bool extract_one(platform::File& chunk, const FileEntry& entry, platform::File& out, std::span<std::uint8_t> buffer,
                 ZstdContext& zstd_context) {
  std::unique_ptr<Reader> reader =
      std::make_unique<LimitReader>(std::make_unique<FileReader>(chunk), entry.stored_len());
  if (entry.compressed) {
    auto zstd = ZstdReader::create(std::move(reader), zstd_context);
    if (!zstd) return false;
    reader = std::move(*zstd);
  }
  // A small object needs no more buffer than it has bytes, and one to tell a longer stream.
  const std::uint64_t limit = saturating_add(entry.size, 1);
  const std::size_t len = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, kMinCopyBuffer, kMaxCopyBuffer));
  FileWriter writer(out);
  const bool verified = copy_verified(buffer.first(len), std::move(reader), writer, entry.size, entry.sha256);
  const std::error_code closed = out.close();
  return verified && !closed;
}

}  // namespace

Result<StagedObjects> extract_worker(const std::filesystem::path& chunk_file, std::span<const ChunkObject* const> jobs,
                                     std::atomic<std::size_t>& next_job, const std::filesystem::path& staging,
                                     ProgressCounters& counters, const Refcounts& refcount,
                                     DiagnosticLines& diagnostics, const Cancel& cancel, const Cancel& siblings,
                                     ExtractionTools* tools) {
  auto chunk = platform::File::open_read(chunk_file, kNoLink);
  if (!chunk) return fail(EngineError::io_path(chunk_file, chunk.error()));
  // One decoder for all the worker's objects: a window allocated and freed per object left the
  // peak memory to the allocator's luck.
  std::optional<ExtractionTools> own;
  if (!tools) tools = &own.emplace();
  std::uint8_t* const buffer = tools->buffer.get();
  ZstdContext& zstd_context = tools->zstd;

  StagedObjects mine;
  for (;;) {
    if (cancel.raised()) return fail(EngineError::cancelled());
    const std::size_t i = next_job.fetch_add(1, std::memory_order_relaxed);
    // A sibling that failed stops the others between objects; what they accepted stays.
    if (i >= jobs.size() || siblings.raised()) return mine;
    const ChunkObject& job = *jobs[i];
    if (auto ec = chunk->seek(job.offset)) return fail(EngineError::io_path(chunk_file, ec));

    const std::filesystem::path out_path = staging / job.entry.sha256;
    auto out = platform::File::create(out_path, kNoLink);
    if (!out) return fail(EngineError::io_path(out_path, out.error()));

    if (extract_one(*chunk, job.entry, *out, std::span(buffer, kMaxCopyBuffer), zstd_context)) {
      mine.insert_or_assign(job.entry.sha256, out_path);
      const auto rc = refcount.find(job.entry.sha256);
      counters.extracted.fetch_add(rc == refcount.end() ? 0 : rc->second, std::memory_order_relaxed);
    } else {
      platform::remove_quietly(out_path);
      diagnostics.write("bundle object " + job.entry.path +
                        " rejected: " + EngineError::integrity(job.entry.path).to_string() + "\n");
    }
  }
}

ChunkExtraction extract_bundle_chunks(const std::filesystem::path& chunk_file, const ChunkPlan& plan,
                                      const std::unordered_set<std::string>& needed,
                                      const std::filesystem::path& staging, ProgressCounters& counters,
                                      const Refcounts& refcount, unsigned processors, DiagnosticLines& diagnostics,
                                      const Cancel& cancel, ExtractionTurns* turns) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<const ChunkObject*> jobs;
  for (const ChunkObject& o : plan.objects)
    if (needed.contains(o.entry.sha256)) jobs.push_back(&o);

  const unsigned count = extraction_threads(jobs.size(), processors);
  std::atomic<std::size_t> next_job{0};
  const Cancel siblings = cancel.child();
  std::vector<std::optional<Result<StagedObjects>>> results(count);
  auto started = detail::run_workers(
      count, "an extraction thread", siblings,
      [&](std::size_t t) {
        struct Turn {
          ExtractionTurns* turns;
          ExtractionTools* tools = nullptr;
          explicit Turn(ExtractionTurns* t) : turns(t) {
            if (turns) tools = &turns->take();
          }
          ~Turn() {
            if (turns) turns->give_back(*tools);
          }
        } turn(turns);
        results[t] = extract_worker(chunk_file, jobs, next_job, staging, counters, refcount, diagnostics, cancel,
                                    siblings, turn.tools);
      },
      [&](std::size_t t, EngineError) { results[t] = fail(EngineError::other("extract thread panicked")); });
  if (!started) {
    // The whole run ends; the chunk is not needed any more.
    platform::remove_quietly(chunk_file);
    return ChunkExtraction{fail(started.error()), std::move(started.error())};
  }

  StagedObjects extracted;
  bool cancelled = false;
  for (auto& r : results) {
    if (r && *r) {
      extracted.merge(**r);
    } else if (r && r->error().kind() == ErrorKind::Cancelled) {
      cancelled = true;
    } else {
      const std::string text = r ? r->error().to_string() : EngineError::other("extract thread panicked").to_string();
      diagnostics.write(chunk_prefix(plan.index) + ": extraction stopped: " + text + "\n");
    }
  }
  platform::remove_quietly(chunk_file);
  if (cancelled) return ChunkExtraction{fail(EngineError::cancelled()), std::nullopt};

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", seconds);
  diagnostics.write(chunk_prefix(plan.index) + ": " + std::to_string(extracted.size()) + " objects extracted in " +
                    took + "s\n");
  return ChunkExtraction{std::move(extracted), std::nullopt};
}

namespace {

// One extraction task, started as soon as its chunk has downloaded.
struct Extraction {
  std::uint64_t index = 0;
  std::optional<Result<StagedObjects>> result;
  std::optional<std::string> failure;  // the task ended by an exception instead of returning
  std::optional<EngineError> fatal;    // the task could not start its threads
  bool finished = false;               // under the stage's mutex
  std::jthread thread;
};

// The downloads and extractions of the stage; the first stage error stops the downloads.
class BundleStage {
 public:
  BundleStage(const Engine& engine, const std::filesystem::path& staging, std::shared_ptr<ProgressCounters> counters,
              const std::unordered_set<std::string>& needed, const Refcounts& refcount, unsigned processors,
              DiagnosticLines& diagnostics)
      : engine_(engine),
        staging_(staging),
        chunk_dir_(staging / "bundle"),
        counters_(std::move(counters)),
        needed_(needed),
        refcount_(refcount),
        processors_(processors),
        diagnostics_(diagnostics),
        stop_(engine.cancel.child()) {
    policy_ = engine.retry;
    policy_.max_retries = std::min<std::uint32_t>(policy_.max_retries, 2);
  }

  // Downloads `chunks`, handing each one to its extraction at once, and waits for every
  // extraction. The obtained objects go into `obtained`; returns the stage error, if any.
  // fatal() tells afterwards whether a thread could not be started, which ends the run.
  std::optional<EngineError> run(const std::vector<ChunkPlan>& chunks, StagedObjects& obtained) {
    if (const std::error_code ec = platform::make_directories(chunk_dir_)) {
      record_error(EngineError::io_path(chunk_dir_, ec));
    } else {
      download_all(chunks);
    }
    // Extractions already started still run to their end, in start order.
    for (auto& x : extractions_) {
      if (x->thread.joinable()) x->thread.join();
      if (x->fatal) {
        ++unusable_;  // the task recorded the failure as it ended
      } else if (x->failure) {
        diagnostics_.write("bundle extraction task failed: " + *x->failure + "\n");
        ++unusable_;
      } else if (!*x->result) {
        const EngineError& e = x->result->error();
        if (e.kind() != ErrorKind::Cancelled)
          diagnostics_.write(chunk_prefix(x->index) + ": extraction failed: " + e.to_string() + "\n");
        ++unusable_;
      } else {
        obtained.merge(**x->result);
      }
    }
    platform::remove_quietly(chunk_dir_);  // only when empty
    return error_;
  }

  std::uint64_t unusable() const noexcept { return unusable_; }
  const std::optional<EngineError>& fatal() const noexcept { return fatal_; }

 private:
  void download_all(const std::vector<ChunkPlan>& chunks) {
    const std::size_t workers = std::min<std::size_t>(
        std::min<std::size_t>(std::max<std::size_t>(engine_.parallel_downloads, 1), 2), chunks.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (;;) {
        // A chunk is fetched only when an extraction slot is free for it, so chunk files
        // never pile up in front of extractions that cannot keep up.
        if (!acquire_slot()) return;
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= chunks.size()) {
          release_slot();
          return;
        }
        download_one(chunks[i]);
      }
    };
    auto started = detail::run_workers(
        workers, "a bundle download thread", stop_, [&](std::size_t) { work(); },
        [&](std::size_t, EngineError e) { record_error(std::move(e)); });
    if (!started) record_fatal(std::move(started.error()));
  }

  // Waits for a free extraction slot and takes it; false when the stage stopped meanwhile.
  // Tasks that have finished are joined here, as they end, not all at the stage's end.
  bool acquire_slot() {
    // The slot is taken inside the wait, under the Cancel's lock, so that a stop and a freed
    // slot wake the same wait.
    const bool took = stop_.wait([&] {
      unsigned busy = busy_slots_.load(std::memory_order_relaxed);
      while (busy < kExtractionSlots)
        if (busy_slots_.compare_exchange_weak(busy, busy + 1, std::memory_order_relaxed)) return true;
      return false;
    });
    if (!took) return false;
    std::lock_guard lock(mutex_);
    for (auto& x : extractions_)
      if (x->finished && x->thread.joinable()) x->thread.join();
    return true;
  }

  void release_slot() {
    busy_slots_.fetch_sub(1, std::memory_order_relaxed);
    stop_.notify();
  }

  // Downloads one chunk with the slot that its caller took, and hands chunk and slot to an
  // extraction task; a chunk that gives nothing gives its slot back at once.
  void download_one(const ChunkPlan& chunk) {
    auto url = Url::parse(chunk.url);
    if (!url) {
      release_slot();
      record_error(EngineError::invalid_manifest("bad bundle url " + chunk.url + ": " + url.error()));
      return;
    }
    FileEntry entry;
    entry.path = chunk_prefix(chunk.index);
    entry.sha256 = chunk.sha256;
    entry.size = chunk.size;
    entry.url = chunk.url;
    auto file = download_object(engine_.http_client(), policy_, entry, *url, chunk_dir_, *counters_, stop_);

    std::unique_lock lock(mutex_);
    auto give_back = [&] {
      lock.unlock();
      release_slot();
    };
    // Dropped after another chunk's stage error, or by the run's cancel, which the stage's end
    // finds.
    if (stop_.raised()) return give_back();
    if (!file) {
      if (file.error().kind() == ErrorKind::Cancelled) {
        error_ = file.error();
        stop_.raise();
        return give_back();
      }
      diagnostics_.write(entry.path + " unusable: " + file.error().to_string() + "\n");
      counters_->loaded.fetch_add(chunk.size, std::memory_order_relaxed);
      ++unusable_;
      return give_back();
    }
    auto x = std::make_unique<Extraction>();
    x->index = chunk.index;
    Extraction* slot = x.get();
    try {
      x->thread = std::jthread([this, slot, chunk, path = *file] {
        try {
          ChunkExtraction got = extract_bundle_chunks(path, chunk, needed_, staging_, *counters_, refcount_,
                                                      processors_, diagnostics_, engine_.cancel, &turns_);
          // A refused thread ends the run: no further chunk is worth downloading.
          if (got.fatal) record_fatal(*got.fatal);
          slot->fatal = std::move(got.fatal);
          slot->result = std::move(got.objects);
        } catch (const std::exception& e) {
          slot->failure = e.what();
        } catch (...) {
          slot->failure = "unknown failure";
        }
        {
          std::lock_guard done(mutex_);
          slot->finished = true;
        }
        release_slot();
      });
    } catch (const std::system_error& e) {
      if (!fatal_) fatal_ = detail::thread_start_failure("an extraction task", e);
      stop_.raise();
      platform::remove_quietly(*file);
      return give_back();
    }
    extractions_.push_back(std::move(x));
  }

  void record_fatal(EngineError e) {
    std::lock_guard lock(mutex_);
    if (!fatal_) fatal_ = std::move(e);
    stop_.raise();
  }

  void record_error(EngineError e) {
    std::lock_guard lock(mutex_);
    if (!error_) {
      error_ = std::move(e);
      stop_.raise();
    }
  }

  const Engine& engine_;
  RetryPolicy policy_;
  const std::filesystem::path staging_;
  const std::filesystem::path chunk_dir_;
  std::shared_ptr<ProgressCounters> counters_;
  const std::unordered_set<std::string>& needed_;
  const Refcounts& refcount_;
  const unsigned processors_;
  DiagnosticLines& diagnostics_;

  // The stage's own Cancel, below the run's: a stage error raises it, which ends the chunk
  // downloads and the waits for a slot at once; the extractions look at the run's.
  const Cancel stop_;
  std::mutex mutex_;  // guards error_, fatal_, unusable_ and extractions_
  std::atomic<unsigned> busy_slots_{0};
  std::optional<EngineError> error_;
  std::optional<EngineError> fatal_;
  std::uint64_t unusable_ = 0;
  // Before the extractions, whose threads use it until they are joined.
  ExtractionTurns turns_{kExtractionTurns};
  std::vector<std::unique_ptr<Extraction>> extractions_;
};

}  // namespace

Result<BundleOutcome> bundle_pass(const Engine& engine, const Manifest& manifest, std::span<const FileEntry> downloads,
                                  const std::filesystem::path& staging, const ProgressCallback& progress,
                                  DiagnosticLines& diagnostics, unsigned processors) {
  if (!manifest.bundle) return BundleOutcome{};
  const Bundle& bundle = *manifest.bundle;
  auto plans = plan_chunks(bundle, manifest.files);
  if (!plans) return BundleOutcome{};

  std::vector<FileEntry> needed = unique_needed(downloads);
  std::uint64_t needed_bytes = 0;
  for (const FileEntry& e : needed) needed_bytes = saturating_add(needed_bytes, e.stored_len());
  std::uint64_t total_objects = 0;
  for (const ChunkPlan& p : *plans) total_objects += p.objects.size();
  if (!bundle_worth_using(needed.size(), needed_bytes, total_objects, bundle.size)) return BundleOutcome{};

  if (const std::error_code ec = platform::make_directories(staging)) return fail(EngineError::io_path(staging, ec));

  std::unordered_set<std::string> needed_set;
  for (const FileEntry& e : needed) needed_set.insert(e.sha256);

  auto staged_scan = detail::guarded_call([&] { return scan_staged_objects(*plans, needed, staging); });
  if (!staged_scan) return fail(std::move(staged_scan.error()));
  StagedScan& scan = *staged_scan;

  Refcounts refcount;
  for (const FileEntry& e : downloads) ++refcount[e.sha256];
  const std::uint64_t units = downloads.size();
  auto counters = std::make_shared<ProgressCounters>();
  for (const auto& [sha, path] : scan.present) counters->extracted.fetch_add(refcount[sha], std::memory_order_relaxed);
  BundleOutcome outcome;
  outcome.obtained = scan.present;

  std::uint64_t total = 0;
  for (const ChunkPlan& p : scan.chunks) total = saturating_add(total, p.size);
  ProgressTicker ticker;
  try {
    ticker = progress_ticker(counters, progress, total, units, TickerMode::Bundle);
  } catch (const std::system_error& e) {
    return fail(detail::thread_start_failure("the progress ticker", e));
  }

  BundleStage stage(engine, staging, counters, needed_set, refcount, processors, diagnostics);
  std::optional<EngineError> error = stage.run(scan.chunks, outcome.obtained);
  if (!error && engine.cancelled()) error = EngineError::cancelled();

  ticker.stop();
  if (stage.fatal()) return fail(*stage.fatal());
  if (auto failure = ticker.failure()) return fail(EngineError::other(std::move(*failure)));
  progress(bundle_progress(counters->loaded.load(), total, counters->extracted.load(), units, 0));
  outcome.received = counters->received.load();

  if (error) {
    if (error->kind() == ErrorKind::Cancelled) return fail(std::move(*error));
    diagnostics.write("bundle failed (" + error->to_string() + "), falling back to per-file downloads\n");
    outcome.obtained.clear();
    return outcome;
  }
  // Objects found complete in the store are extracted again from their chunk; a copy that was
  // rejected there took the good file with it, and the per-file pass must fetch that object.
  std::erase_if(outcome.obtained, [](const auto& object) { return !is_plain_file(object.second); });
  if (stage.unusable() > 0)
    diagnostics.write("bundle: " + std::to_string(stage.unusable()) +
                      " chunk(s) unusable, falling back to per-file downloads\n");
  return outcome;
}

}  // namespace tvcore
