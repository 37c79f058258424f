// The install scan. One metadata query per file when the index is current; a file is read only
// when its stamp is new to the index, or always under repair.
#include "tvcore/scan.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "platform/entry.hpp"
#include "tvcore/ascii.hpp"
#include "tvcore/hash.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

namespace {

// The full Unicode lower-case form. Paths are nearly always ASCII, where full lower-casing is
// plain A-Z folding, so those skip the trip through UTF-16.
std::string lower_key(std::string_view path) {
  if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(path);
  }
  return to_lower_full(path);
}

}  // namespace

Manifest clone_manifest(const Manifest& manifest) { return manifest; }

Result<std::pair<UpdatePlan, LocalIndex>> scan_install(std::filesystem::path install_dir, Manifest manifest,
                                                       bool repair, std::shared_ptr<std::atomic<bool>> cancel,
                                                       ProgressCallback progress) {
  LocalIndex index = load_local_index(install_dir);
  UpdatePlan plan;

  std::uint64_t total = 0;
  for (const FileEntry& entry : manifest.files) total += entry.size;
  const std::uint64_t n = manifest.files.size();

  std::unordered_set<std::string_view> exact;
  exact.reserve(manifest.files.size());
  for (const FileEntry& entry : manifest.files) exact.insert(entry.path);
  // The lower-case set is only consulted for index paths that the manifest does not list
  // exactly, so an unchanged installation never pays for building it.
  std::optional<std::unordered_set<std::string>> lower;
  auto listed_in_other_case = [&](const std::string& path) {
    if (!lower) {
      lower.emplace();
      lower->reserve(manifest.files.size());
      for (const FileEntry& entry : manifest.files) lower->insert(lower_key(entry.path));
    }
    return lower->contains(lower_key(path));
  };

  // An index path in another letter case than the manifest's is the same file on a Windows
  // disk: it is dropped here and indexed afresh under the manifest's spelling below.
  std::vector<std::string> candidates;
  for (auto it = index.files.begin(); it != index.files.end();) {
    if (exact.contains(it->first)) {
      ++it;
    } else if (listed_in_other_case(it->first)) {
      it = index.files.erase(it);
    } else {
      candidates.push_back(it->first);
      ++it;
    }
  }

  std::uint64_t seen = 0;
  std::uint64_t i = 0;
  for (const FileEntry& entry : manifest.files) {
    ++i;
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(EngineError::cancelled());
    auto rel = validate_rel_path(entry.path);
    if (!rel) return fail(std::move(rel.error()));
    const std::filesystem::path full = install_dir / *rel;

    const auto stamp = file_stamp(full);
    if (!stamp || stamp->size != entry.size) {
      index.files.erase(entry.path);
      plan.downloads.push_back(entry);
    } else {
      auto known = index.files.find(entry.path);
      if (repair || known == index.files.end() || known->second.size != stamp->size ||
          known->second.mtime != stamp->mtime) {
        auto hashed = sha256_file(full);
        if (!hashed) return fail(std::move(hashed.error()));
        known = index.files.insert_or_assign(entry.path, IndexEntry{stamp->size, stamp->mtime, std::move(hashed->hex)})
                    .first;
      }
      // On a mismatch the index keeps the digest of what is on disk, not the manifest's.
      if (known->second.sha256 != entry.sha256) plan.downloads.push_back(entry);
    }

    seen += entry.size;
    if ((i % 16 == 1 || i == n) && progress) {
      ProgressEvent event;
      event.phase = Phase::Validating;
      event.loaded = seen;
      event.total = total;
      event.files_done = i;
      event.files_total = n;
      progress(event);
    }
  }

  // A delete path counts as present when anything is there, a dangling link included. A
  // delete that names a folder on the way to a listed file is the manifest's own folder once it
  // is a real folder: the old file of that name is gone, and what the folder holds beyond the
  // listed files is for the orphan clean-up to judge.
  const std::unordered_set<std::string> folders =
      manifest.delete_.empty() ? std::unordered_set<std::string>{} : listed_folders(manifest.files);
  for (const std::string& path : manifest.delete_) {
    auto rel = validate_rel_path(path);
    if (!rel) return fail(std::move(rel.error()));
    const auto info = platform::entry_info(install_dir / *rel);
    if (!info) continue;
    if (info->directory && !info->name_surrogate && folders.contains(ascii_lower(path))) continue;
    plan.deletes.push_back(path);
  }

  std::unordered_set<std::string> delete_lower;
  delete_lower.reserve(manifest.delete_.size());
  for (const std::string& path : manifest.delete_) delete_lower.insert(lower_key(path));
  const std::unordered_set<std::string_view> present_deletes(plan.deletes.begin(), plan.deletes.end());
  for (std::string& candidate : candidates) {
    if (delete_lower.contains(lower_key(candidate))) {
      // A present delete keeps its entry until the apply step has moved the file away; any
      // other spelling, or a delete that is not on disk, no longer describes a file.
      if (!present_deletes.contains(candidate)) index.files.erase(candidate);
    } else {
      plan.orphans.push_back(std::move(candidate));
    }
  }

  if (auto saved = save_local_index(install_dir, index); !saved) return fail(std::move(saved.error()));
  return std::pair{std::move(plan), std::move(index)};
}

}  // namespace tvcore
