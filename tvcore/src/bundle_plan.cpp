// The bundle's plan: how the manifest's objects lie in its chunks, whether the bundle is worth
// downloading, and which needed objects an earlier run already left in the staging store.
#include "bundle.hpp"

#include <algorithm>
#include <limits>

#include "hash.hpp"
#include "io.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// k × x ≥ s, where a product past 64 bits counts as large enough.
bool times_at_least(std::uint64_t k, std::uint64_t x, std::uint64_t s) noexcept {
  // Dividing instead of multiplying keeps the test free of overflow: with k = 2 and x = 2^63, x
  // exceeds (2^64 − 1) / 2, so the product counts as large enough.
  if (x > kU64Max / k) return true;
  return k * x >= s;
}

}  // namespace

std::optional<std::vector<ChunkPlan>> plan_chunks(const Bundle& bundle, std::span<const FileEntry> files) {
  if (bundle.chunks.empty()) return std::nullopt;
  std::uint64_t sum = 0;
  for (const BundleChunk& c : bundle.chunks) {
    // Checked before adding, so chunk sizes that overflow 64 bits make the plan fail instead of
    // wrapping around to match Bundle.size.
    if (c.size > kU64Max - sum) return std::nullopt;
    sum += c.size;
  }
  if (sum != bundle.size) return std::nullopt;

  // Pointers and views into `files`, so `files` must outlive this function; only the first entry
  // of each sha256 takes a place in a chunk.
  std::vector<const FileEntry*> unique;
  std::unordered_set<std::string_view> seen;
  for (const FileEntry& f : files)
    if (seen.insert(f.sha256).second) unique.push_back(&f);

  std::vector<ChunkPlan> plans;
  plans.reserve(bundle.chunks.size());
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < bundle.chunks.size(); ++i) {
    const BundleChunk& c = bundle.chunks[i];
    if (!is_content_address(c.sha256) || is_blank(c.url) || c.size == 0) return std::nullopt;
    ChunkPlan plan{c.url, c.sha256, {}, i, c.size};
    std::uint64_t filled = 0;
    // Objects are laid end to end. Example: a chunk of size 10 takes objects of 6 and 4 bytes at
    // offsets 0 and 6. A 6 followed by a 5 fails, because 5 > 10 − 6.
    while (filled < c.size) {
      if (cursor == unique.size()) return std::nullopt;
      const FileEntry& e = *unique[cursor++];
      const std::uint64_t len = e.stored_len();
      if (len > c.size - filled) return std::nullopt;
      plan.objects.push_back(ChunkObject{filled, e});
      filled += len;
    }
    // Empty objects right after a full chunk have no bytes in any chunk: they end this one,
    // so that an empty file listed last still fits the bundle.
    while (cursor < unique.size() && unique[cursor]->stored_len() == 0)
      plan.objects.push_back(ChunkObject{filled, *unique[cursor++]});
    plans.push_back(std::move(plan));
  }
  // Objects that no chunk took mean the bundle does not hold every file.
  if (cursor != unique.size()) return std::nullopt;
  return plans;
}

bool bundle_worth_using(std::uint64_t needed_objects, std::uint64_t needed_bytes, std::uint64_t total_objects,
                        std::uint64_t bundle_size) noexcept {
  // Nothing needed, or an empty bundle, is never worth a download.
  if (needed_objects == 0 || bundle_size == 0) return false;
  // Example: a bundle of 100 bytes with 30 needed bytes in 5 of 8 objects. 60 < 100 fails this
  // test, 10 ≥ 8 passes the next, and 120 ≥ 100 accepts it.
  if (times_at_least(2, needed_bytes, bundle_size)) return true;
  if (!times_at_least(2, needed_objects, total_objects)) return false;
  return times_at_least(4, needed_bytes, bundle_size);
}

std::vector<FileEntry> unique_needed(std::span<const FileEntry> downloads) {
  std::vector<FileEntry> out;
  std::unordered_set<std::string_view> seen;
  for (const FileEntry& e : downloads)
    if (seen.insert(e.sha256).second) out.push_back(e);
  return out;
}

std::vector<ChunkPlan> chunks_still_needed(std::span<const ChunkPlan> plans,
                                           const std::unordered_set<std::string>& needed,
                                           const StagedObjects& present) {
  std::vector<ChunkPlan> out;
  for (const ChunkPlan& plan : plans) {
    // One needed, absent object is enough to keep the whole chunk.
    const bool wanted = std::any_of(plan.objects.begin(), plan.objects.end(), [&](const ChunkObject& o) {
      return needed.contains(o.entry.sha256) && !present.contains(o.entry.sha256);
    });
    if (wanted) out.push_back(plan);
  }
  return out;
}

StagedScan scan_staged_objects(std::vector<ChunkPlan> plans, std::vector<FileEntry> needed,
                               const std::filesystem::path& staging) {
  std::unordered_set<std::string> needed_set;
  for (const FileEntry& e : needed) needed_set.insert(e.sha256);

  StagedScan out;
  for (const ChunkPlan& plan : plans) {
    for (const ChunkObject& o : plan.objects) {
      const std::string& sha = o.entry.sha256;
      // The presence check skips a digest that has already been hashed and accepted.
      if (!needed_set.contains(sha) || out.present.contains(sha)) continue;
      const std::filesystem::path file = staging / sha;
      // A missing file or a non-regular entry under the digest's name is left for extraction to
      // overwrite.
      if (!is_plain_file(file)) continue;
      const auto digest = sha256_file(file, kNoLink);
      // Both size and digest must match; a file that fails to hash counts as absent.
      if (digest && digest->matches(o.entry.size, sha)) out.present.emplace(sha, file);
    }
  }
  out.chunks = chunks_still_needed(plans, needed_set, out.present);
  return out;
}

}  // namespace tvcore
