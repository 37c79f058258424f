// The install scan. One metadata query per file when the index is current, taken a folder at a
// time; a file is read only when its stamp is new to the index, or always under repair. The
// index is written only when the scan changed it.
#include "scan.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/cpu.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "ascii.hpp"
#include "hash.hpp"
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

// A checked "/"-separated relative path as the system spells it.
std::filesystem::path native_rel_path(std::string_view rel) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  if constexpr (kSeparator == '/') {
    return path_from_utf8(rel);
  } else {
    std::string text(rel);
    std::replace(text.begin(), text.end(), '/', kSeparator);
    return path_from_utf8(text);
  }
}

}  // namespace

Manifest clone_manifest(const Manifest& manifest) { return manifest; }

namespace {

// The stamps of the manifest's files, taken a folder at a time before the files are judged in
// manifest order. An unchanged installation costs one metadata query per file and nothing else,
// so that query is what a no-op start waits for: each folder is opened once and its files are
// queried relative to it, several folders at a time. Helper threads start stamping as soon as
// the table exists; the caller joins in with finish(), after work of its own.
class StampTable {
 public:
  // `rels` holds the checked "/"-separated path of each file to stamp; the texts must outlive
  // the table.
  StampTable(const std::filesystem::path& install_dir, std::span<const std::string_view> rels,
             std::shared_ptr<std::atomic<bool>> cancel)
      : cancel_(std::move(cancel)) {
    slot_.resize(rels.size());
    group_of_.resize(rels.size());
    // Files of one folder get consecutive slots, so that each folder is one query. Files of one
    // folder are usually listed together, so the previous folder is tried first.
    std::unordered_map<std::string_view, std::uint32_t> folder_of;
    std::vector<std::string_view> folder_texts;
    std::vector<std::size_t> counts;
    std::string_view last_folder;
    std::uint32_t last_group = 0;
    for (std::size_t i = 0; i < rels.size(); ++i) {
      const std::string_view rel = rels[i];
      const std::size_t cut = rel.rfind('/');
      const std::string_view folder = cut == std::string_view::npos ? std::string_view() : rel.substr(0, cut);
      if (i == 0 || folder != last_folder) {
        auto [it, added] = folder_of.try_emplace(folder, static_cast<std::uint32_t>(folder_texts.size()));
        if (added) {
          folder_texts.push_back(folder);
          counts.push_back(0);
        }
        last_folder = folder;
        last_group = it->second;
      }
      group_of_[i] = last_group;
      ++counts[last_group];
    }
    groups_.resize(folder_texts.size());
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      groups_[g].folder = folder_texts[g].empty() ? install_dir : install_dir / native_rel_path(folder_texts[g]);
      groups_[g].first = next;
      next += counts[g];
    }
    names_.resize(rels.size());
    for (std::size_t i = 0; i < rels.size(); ++i) {
      Group& group = groups_[group_of_[i]];
      const std::size_t at = group.first + group.count++;
      const std::size_t cut = rels[i].rfind('/');
      names_[at] = cut == std::string_view::npos ? rels[i] : rels[i].substr(cut + 1);
      slot_[i] = at;
    }
    stamps_.assign(rels.size(), std::unexpected(std::error_code()));
    taken_.assign(groups_.size(), 0);

    // A few threads keep several queries in the file system at once; a small installation is
    // not worth starting them for.
    constexpr std::size_t kFilesPerThread = 1024;
    const std::size_t wanted =
        std::min<std::size_t>({4, platform::processor_count(), names_.size() / kFilesPerThread, groups_.size()});
    for (std::size_t t = 1; t < wanted; ++t) {
      try {
        helpers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the calling thread does the rest
      }
    }
  }

  StampTable(const StampTable&) = delete;
  StampTable& operator=(const StampTable&) = delete;

  // Takes the stamps not taken yet on the calling thread, and waits for the helpers.
  void finish() {
    work();
    helpers_.clear();
  }

  // The stamp of file i, as file_stamp would give it for the install folder joined with its
  // path.
  const platform::StampResult& operator[](std::size_t i) const { return stamps_[slot_[i]]; }

  // Whether the stamp of file i was taken: a cancel seen while stamping leaves the rest out.
  bool taken(std::size_t i) const { return taken_[group_of_[i]] != 0; }

 private:
  struct Group {
    std::filesystem::path folder;
    std::size_t first = 0;
    std::size_t count = 0;
  };

  void work() {
    for (;;) {
      if (cancel_ && cancel_->load(std::memory_order_relaxed)) return;
      const std::size_t g = next_.fetch_add(1, std::memory_order_relaxed);
      if (g >= groups_.size()) return;
      const Group& group = groups_[g];
      platform::folder_stamps(group.folder, std::span<const std::string_view>(names_).subspan(group.first, group.count),
                              std::span(stamps_).subspan(group.first, group.count));
      taken_[g] = 1;
    }
  }

  std::shared_ptr<std::atomic<bool>> cancel_;
  std::vector<Group> groups_;
  std::vector<std::string_view> names_;
  std::vector<platform::StampResult> stamps_;
  std::vector<std::size_t> slot_;
  std::vector<std::uint32_t> group_of_;
  std::vector<char> taken_;
  std::atomic<std::size_t> next_{0};
  // Last, so that the helpers are joined before anything they use goes away.
  std::vector<std::jthread> helpers_;
};

}  // namespace

Result<std::pair<UpdatePlan, LocalIndex>> scan_install(std::filesystem::path install_dir, Manifest manifest,
                                                       bool repair, std::shared_ptr<std::atomic<bool>> cancel,
                                                       ProgressCallback progress) {
  // Every path is checked before the first stamp is taken; a path that fails still fails only
  // when the walk below reaches it, after the files before it, as if checked on the way.
  std::vector<std::string_view> rels;
  rels.reserve(manifest.files.size());
  std::optional<EngineError> unsafe;
  for (const FileEntry& entry : manifest.files) {
    if (auto fault = check_rel_path(entry.path); !fault) {
      unsafe = std::move(fault.error());
      break;
    }
    rels.push_back(entry.path);
  }
  // The stamps are taken while the index is read.
  StampTable stamps(install_dir, rels, cancel);

  std::optional<LocalIndex> loaded = load_local_index_if_usable(install_dir);
  // An index file that is missing or unusable is written even when the scan finds nothing to
  // change; a usable one only when what the scan saw differs from it.
  bool changed = !loaded;
  LocalIndex index = loaded ? std::move(*loaded) : LocalIndex{};
  UpdatePlan plan;

  std::uint64_t total = 0;
  for (const FileEntry& entry : manifest.files) total += entry.size;
  const std::uint64_t n = manifest.files.size();

  // The manifest's paths in byte order, walked beside the index, which is in the same order.
  std::vector<std::string_view> listed;
  listed.reserve(manifest.files.size());
  for (const FileEntry& entry : manifest.files) listed.push_back(entry.path);
  if (!std::is_sorted(listed.begin(), listed.end())) std::sort(listed.begin(), listed.end());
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
  auto next_listed = listed.begin();
  for (auto it = index.files.begin(); it != index.files.end();) {
    while (next_listed != listed.end() && *next_listed < it->first) ++next_listed;
    if (next_listed != listed.end() && *next_listed == it->first) {
      ++it;
    } else if (listed_in_other_case(it->first)) {
      it = index.files.erase(it);
      changed = true;
    } else {
      candidates.push_back(it->first);
      ++it;
    }
  }

  stamps.finish();

  // Manifests usually list their files in the index's order: each lookup tries the entry after
  // the previous one before searching.
  auto cursor = index.files.begin();
  auto find_indexed = [&](const std::string& path) {
    if (cursor != index.files.end() && cursor->first == path) return cursor;
    return index.files.find(path);
  };

  std::uint64_t seen = 0;
  std::uint64_t i = 0;
  for (const FileEntry& entry : manifest.files) {
    ++i;
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(EngineError::cancelled());
    const std::size_t at = static_cast<std::size_t>(i - 1);
    if (at == rels.size()) return fail(std::move(*unsafe));
    const auto full = [&] { return install_dir / native_rel_path(entry.path); };

    const auto stamp = stamps.taken(at) ? stamps[at] : file_stamp(full());
    if (!stamp || stamp->size != entry.size) {
      if (auto known = find_indexed(entry.path); known != index.files.end()) {
        cursor = index.files.erase(known);
        changed = true;
      }
      plan.downloads.push_back(entry);
    } else {
      auto known = find_indexed(entry.path);
      if (repair || known == index.files.end() || known->second.size != stamp->size ||
          known->second.mtime != stamp->mtime) {
        auto hashed = sha256_file(full());
        if (!hashed) return fail(std::move(hashed.error()));
        IndexEntry fresh{stamp->size, stamp->mtime, std::move(hashed->hex)};
        if (known == index.files.end()) {
          known = index.files.emplace(entry.path, std::move(fresh)).first;
          changed = true;
        } else if (known->second != fresh) {
          known->second = std::move(fresh);
          changed = true;
        }
      }
      // On a mismatch the index keeps the digest of what is on disk, not the manifest's.
      if (known->second.sha256 != entry.sha256) plan.downloads.push_back(entry);
      cursor = std::next(known);
    }

    seen += entry.size;
    if ((i % 16 == 1 || i == n) && progress) progress(ProgressEvent::validating(seen, total, i, n));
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
      if (!present_deletes.contains(candidate) && index.files.erase(candidate) != 0) changed = true;
    } else {
      plan.orphans.push_back(std::move(candidate));
    }
  }

  if (changed)
    if (auto saved = save_local_index(install_dir, index); !saved) return fail(std::move(saved.error()));
  return std::pair{std::move(plan), std::move(index)};
}

}  // namespace tvcore
