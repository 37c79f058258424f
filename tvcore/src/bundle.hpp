// The bundle pass of an update run: when a manifest offers its objects packed into a few large
// chunks and enough of them are needed, the chunks are downloaded (two at a time) and split
// into verified objects in the staging store on up to four threads each, while later chunks
// still download. Whatever the pass does not obtain is fetched object by object afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apply.hpp"
#include "tvcore/cancel.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/progress.hpp"

namespace tvcore {

// Diagnostic lines that several threads write at once: each line goes out whole.
class DiagnosticLines {
 public:
  explicit DiagnosticLines(std::ostream& out) noexcept : out_(out) {}
  // Writes `text` (which ends with its own line break) in one piece.
  void write(std::string_view text);
  std::ostream& stream() noexcept { return out_; }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

struct ChunkObject {
  std::uint64_t offset = 0;  // where the object's stored bytes begin in the chunk
  FileEntry entry;
  bool operator==(const ChunkObject&) const = default;
};

// One usable chunk of a bundle.
struct ChunkPlan {
  std::string url;
  std::string sha256;
  std::vector<ChunkObject> objects;  // in chunk order
  std::uint64_t index = 0;           // position in Bundle.chunks, for messages
  std::uint64_t size = 0;
  bool operator==(const ChunkPlan&) const = default;
};

// Lays the unique objects of `files` (first entry of each sha256, in order) into the chunks
// of `bundle`, end to end by stored length. None when the bundle does not fit the files: no
// chunk, sizes that do not add up to Bundle.size, a chunk with a malformed digest, an empty url
// or size 0, a chunk that its objects do not fill exactly, or objects left over at the end.
std::optional<std::vector<ChunkPlan>> plan_chunks(const Bundle& bundle, std::span<const FileEntry> files);

// Whether the bundle is worth downloading: the needed bytes are at least half of it, or at
// least half of its objects are needed and their bytes are at least a quarter of it. A
// product that overflows counts as large enough.
bool bundle_worth_using(std::uint64_t needed_objects, std::uint64_t needed_bytes, std::uint64_t total_objects,
                        std::uint64_t bundle_size) noexcept;

// Copies of the entries of `downloads` whose sha256 was not seen before, in order: the needed
// entries of the pass (next_unique_needed).
std::vector<FileEntry> unique_needed(std::span<const FileEntry> downloads);

// Copies of the plans that hold an object that is needed and not present, in order: the chunks
// still worth downloading (next_needed_chunk).
std::vector<ChunkPlan> chunks_still_needed(std::span<const ChunkPlan> plans,
                                           const std::unordered_set<std::string>& needed, const StagedObjects& present);

struct StagedScan {
  std::vector<ChunkPlan> chunks;  // the plans still worth downloading
  StagedObjects present;          // needed objects already complete in the staging folder
};

// Hashes the needed objects that an earlier run left in `staging` and keeps those that match
// their digest and size; the plans that still hold a needed object that is not present follow.
// Blocking.
StagedScan scan_staged_objects(std::vector<ChunkPlan> plans, std::vector<FileEntry> needed,
                               const std::filesystem::path& staging);

// Chunks that may be on disk at once, each downloading or waiting for or in its extraction: a
// chunk download starts only when one of these slots is free, and the slot is given back when
// the chunk's extraction ends.
inline constexpr unsigned kExtractionSlots = 3;

// Extraction threads for one chunk: one per job, at most the processor count clamped to 1..4.
unsigned extraction_threads(std::size_t jobs, unsigned processors) noexcept;

// A worker's copy buffer and zstd decoder, handed on from turn to turn.
struct ExtractionTools;

// Turns for the extraction threads of all the chunks of a stage. A thread holds a decoder with
// a window of megabytes and a copy buffer; with every slot's chunk extracting at once that was
// three times four of them, made and freed again for each chunk, and the stage's peak memory
// rose with the number of chunks that happened to overlap. With the turns at most `count`
// threads work at once, whatever the bundle's size, and they use the same `count` sets of
// tools from the first chunk to the last; a thread waits for its turn before it opens the chunk.
class ExtractionTurns {
 public:
  explicit ExtractionTurns(unsigned count);
  ~ExtractionTurns();
  ExtractionTools& take();
  void give_back(ExtractionTools& tools);

 private:
  // A mutex and a condition variable rather than std::counting_semaphore, whose non-futex
  // build on MinGW can lose a wake-up.
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<ExtractionTools>> all_;
  std::vector<ExtractionTools*> free_;
};

// Threads that extract at once across all the chunks of a stage.
inline constexpr unsigned kExtractionTurns = 4;

using Refcounts = std::unordered_map<std::string, std::uint64_t>;

// What the extraction of one chunk gave.
struct ChunkExtraction {
  // The objects accepted, Cancelled, or the failure that made the chunk unusable.
  Result<StagedObjects> objects;
  // Set when the system did not start an extraction thread, which ends the whole run; `objects`
  // then holds the same error.
  std::optional<EngineError> fatal;
};

// Splits a downloaded chunk into the objects of `plan` that are in `needed`, each written under
// its sha256 in `staging` and kept only when it has exactly its size and digest; every accepted
// object adds its refcount to counters.extracted. Works on extraction_threads(jobs, processors)
// threads, each with its own handle on the chunk file, which is deleted at the end whatever
// happened. Cancelled when `cancel` (the run's) stopped a thread. A thread whose body throws
// stops its siblings between objects; its line names it "extract thread panicked". Blocking.
// When the system does not start one of the threads, the started ones are stopped and joined
// and `fatal` is set.
[[nodiscard]] ChunkExtraction extract_bundle_chunks(const std::filesystem::path& chunk_file, const ChunkPlan& plan,
                                                    const std::unordered_set<std::string>& needed,
                                                    const std::filesystem::path& staging, ProgressCounters& counters,
                                                    const Refcounts& refcount, unsigned processors,
                                                    DiagnosticLines& diagnostics, const Cancel& cancel,
                                                    ExtractionTurns* turns = nullptr);

// The body of one extraction thread: takes jobs by the shared index until none is left, and
// returns the objects it accepted. Before each object, a raised `cancel` ends it with Cancelled
// and a raised `siblings` (a child of `cancel` that a failed sibling raises) with what it has.
[[nodiscard]] Result<StagedObjects> extract_worker(const std::filesystem::path& chunk_file,
                                                   std::span<const ChunkObject* const> jobs,
                                                   std::atomic<std::size_t>& next_job,
                                                   const std::filesystem::path& staging, ProgressCounters& counters,
                                                   const Refcounts& refcount, DiagnosticLines& diagnostics,
                                                   const Cancel& cancel, const Cancel& siblings,
                                                   ExtractionTools* tools = nullptr);

struct BundleOutcome {
  StagedObjects obtained;      // empty when the pass fell back or did not run
  std::uint64_t received = 0;  // bytes the pass took from the network
};

// Runs the pass for the plan's `downloads` into `staging`. Ends the run (an error) only on a
// cancel, when the staging folder cannot be created, or when the staged-object scan fails;
// every other problem falls back to per-file downloads with a line on `diagnostics`.
[[nodiscard]] Result<BundleOutcome> bundle_pass(const Engine& engine, const Manifest& manifest,
                                                std::span<const FileEntry> downloads,
                                                const std::filesystem::path& staging, const ProgressCallback& progress,
                                                DiagnosticLines& diagnostics, unsigned processors);

}  // namespace tvcore
