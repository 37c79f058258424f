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
  StampTable(const std::filesystem::path& install_dir, std::span<const std::string_view> rels, Cancel cancel)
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
      if (cancel_.raised()) return;
      const std::size_t g = next_.fetch_add(1, std::memory_order_relaxed);
      if (g >= groups_.size()) return;
      const Group& group = groups_[g];
      platform::folder_stamps(group.folder, std::span<const std::string_view>(names_).subspan(group.first, group.count),
                              std::span(stamps_).subspan(group.first, group.count));
      taken_[g] = 1;
    }
  }

  Cancel cancel_;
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

// The scan's phases, each on the state the ones before it left.
class Scan {
 public:
  Scan(std::filesystem::path install_dir, Manifest manifest, bool repair, Cancel cancel, ProgressCallback progress)
      : install_dir_(std::move(install_dir)),
        manifest_(std::move(manifest)),
        repair_(repair),
        cancel_(std::move(cancel)),
        progress_(std::move(progress)) {}

  Result<std::pair<UpdatePlan, LocalIndex>> run() {
    check_paths();
    // The stamps are taken while the index is read.
    StampTable stamps(install_dir_, rels_, cancel_);
    read_index();
    set_aside_unlisted();
    stamps.finish();
    if (auto judged = judge_files(stamps); !judged) return fail(std::move(judged.error()));
    if (auto deletes = find_deletes(); !deletes) return fail(std::move(deletes.error()));
    sort_unlisted();
    if (changed_)
      if (auto saved = save_local_index(install_dir_, index_); !saved) return fail(std::move(saved.error()));
    return std::pair{std::move(plan_), std::move(index_)};
  }

 private:
  // Every path is checked before the first stamp is taken; a path that fails still fails only
  // when the walk reaches it, after the files before it, as if checked on the way.
  void check_paths() {
    rels_.reserve(manifest_.files.size());
    for (const FileEntry& entry : manifest_.files) {
      if (auto fault = check_rel_path(entry.path); !fault) {
        unsafe_ = std::move(fault.error());
        break;
      }
      rels_.push_back(entry.path);
    }
  }

  void read_index() {
    std::optional<LocalIndex> loaded = load_local_index_if_usable(install_dir_);
    // An index file that is missing or unusable is written even when the scan finds nothing to
    // change; a usable one only when what the scan saw differs from it.
    changed_ = !loaded;
    if (loaded) index_ = std::move(*loaded);
  }

  // The index paths that the manifest does not list: candidates for orphans, unless they are
  // the manifest's own paths in another letter case.
  void set_aside_unlisted() {
    // The manifest's paths in byte order, walked beside the index, which is in the same order.
    std::vector<std::string_view> listed;
    listed.reserve(manifest_.files.size());
    for (const FileEntry& entry : manifest_.files) listed.push_back(entry.path);
    if (!std::is_sorted(listed.begin(), listed.end())) std::sort(listed.begin(), listed.end());
    // The lower-case set is only consulted for index paths that the manifest does not list
    // exactly, so an unchanged installation never pays for building it.
    std::optional<std::unordered_set<std::string>> lower;
    auto listed_in_other_case = [&](const std::string& path) {
      if (!lower) {
        lower.emplace();
        lower->reserve(manifest_.files.size());
        for (const FileEntry& entry : manifest_.files) lower->insert(lower_key(entry.path));
      }
      return lower->contains(lower_key(path));
    };

    // An index path in another letter case than the manifest's is the same file on a Windows
    // disk: it is dropped here and indexed afresh under the manifest's spelling below.
    auto next_listed = listed.begin();
    for (auto it = index_.files.begin(); it != index_.files.end();) {
      while (next_listed != listed.end() && *next_listed < it->first) ++next_listed;
      if (next_listed != listed.end() && *next_listed == it->first) {
        ++it;
      } else if (listed_in_other_case(it->first)) {
        it = index_.files.erase(it);
        changed_ = true;
      } else {
        candidates_.push_back(it->first);
        ++it;
      }
    }
  }

  // Each file in manifest order: trusted by its stamp, hashed, or planned for download.
  Result<void> judge_files(const StampTable& stamps) {
    std::uint64_t total = 0;
    for (const FileEntry& entry : manifest_.files) total += entry.size;
    const std::uint64_t n = manifest_.files.size();

    // Manifests usually list their files in the index's order: each lookup tries the entry after
    // the previous one before searching.
    auto cursor = index_.files.begin();
    auto find_indexed = [&](const std::string& path) {
      if (cursor != index_.files.end() && cursor->first == path) return cursor;
      return index_.files.find(path);
    };

    std::uint64_t seen = 0;
    std::uint64_t i = 0;
    for (const FileEntry& entry : manifest_.files) {
      ++i;
      if (cancel_.raised()) return fail(EngineError::cancelled());
      const std::size_t at = static_cast<std::size_t>(i - 1);
      if (at == rels_.size()) return fail(std::move(*unsafe_));
      const auto full = [&] { return install_dir_ / native_rel_path(entry.path); };

      const auto stamp = stamps.taken(at) ? stamps[at] : file_stamp(full());
      if (!stamp || stamp->size != entry.size) {
        if (auto known = find_indexed(entry.path); known != index_.files.end()) {
          cursor = index_.files.erase(known);
          changed_ = true;
        }
        plan_.downloads.push_back(entry);
      } else {
        auto known = find_indexed(entry.path);
        if (repair_ || known == index_.files.end() || known->second.size != stamp->size ||
            known->second.mtime != stamp->mtime) {
          auto hashed = sha256_file(full());
          if (!hashed) return fail(std::move(hashed.error()));
          IndexEntry fresh{stamp->size, stamp->mtime, std::move(hashed->hex)};
          if (known == index_.files.end()) {
            known = index_.files.emplace(entry.path, std::move(fresh)).first;
            changed_ = true;
          } else if (known->second != fresh) {
            known->second = std::move(fresh);
            changed_ = true;
          }
        }
        // On a mismatch the index keeps the digest of what is on disk, not the manifest's.
        if (known->second.sha256 != entry.sha256) plan_.downloads.push_back(entry);
        cursor = std::next(known);
      }

      seen += entry.size;
      if ((i % 16 == 1 || i == n) && progress_) progress_(ProgressEvent::validating(seen, total, i, n));
    }
    return {};
  }

  // A delete path counts as present when anything is there, a dangling link included. A
  // delete that names a folder on the way to a listed file is the manifest's own folder once it
  // is a real folder: the old file of that name is gone, and what the folder holds beyond the
  // listed files is for the orphan clean-up to judge.
  Result<void> find_deletes() {
    const std::unordered_set<std::string> folders =
        manifest_.delete_.empty() ? std::unordered_set<std::string>{} : listed_folders(manifest_.files);
    for (const std::string& path : manifest_.delete_) {
      auto rel = validate_rel_path(path);
      if (!rel) return fail(std::move(rel.error()));
      const auto info = platform::entry_info(install_dir_ / *rel);
      if (!info) continue;
      if (info->directory && !info->name_surrogate && folders.contains(ascii_lower(path))) continue;
      plan_.deletes.push_back(path);
    }
    return {};
  }

  // The unlisted index paths that the manifest does not delete either are the orphans.
  void sort_unlisted() {
    std::unordered_set<std::string> delete_lower;
    delete_lower.reserve(manifest_.delete_.size());
    for (const std::string& path : manifest_.delete_) delete_lower.insert(lower_key(path));
    const std::unordered_set<std::string_view> present_deletes(plan_.deletes.begin(), plan_.deletes.end());
    for (std::string& candidate : candidates_) {
      if (delete_lower.contains(lower_key(candidate))) {
        // A present delete keeps its entry until the apply step has moved the file away; any
        // other spelling, or a delete that is not on disk, no longer describes a file.
        if (!present_deletes.contains(candidate) && index_.files.erase(candidate) != 0) changed_ = true;
      } else {
        plan_.orphans.push_back(std::move(candidate));
      }
    }
  }

  const std::filesystem::path install_dir_;
  const Manifest manifest_;
  const bool repair_;
  const Cancel cancel_;
  const ProgressCallback progress_;

  std::vector<std::string_view> rels_;  // the checked paths, up to the first that fails
  std::optional<EngineError> unsafe_;   // the failure of the path after them
  LocalIndex index_;
  bool changed_ = false;  // whether the index must be written
  std::vector<std::string> candidates_;
  UpdatePlan plan_;
};

}  // namespace

Result<std::pair<UpdatePlan, LocalIndex>> scan_install(std::filesystem::path install_dir, Manifest manifest,
                                                       bool repair, Cancel cancel, ProgressCallback progress) {
  return Scan(std::move(install_dir), std::move(manifest), repair, std::move(cancel), std::move(progress)).run();
}

}  // namespace tvcore
