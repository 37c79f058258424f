// Applying staged objects to an install folder with backups and roll-back.
#include "apply.hpp"

#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/copy.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/invariant.hpp"
#include "ascii.hpp"
#include "tvcore/paths.hpp"

namespace tvcore {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProgressEvery = 64;

// Something exists at `path` when its own metadata can be read; a link counts even when it
// leads nowhere.
bool exists_here(const fs::path& path) { return platform::entry_info(path).has_value(); }

// Whether `path` is a folder, following a link: an install never replaces one.
bool is_folder_followed(const fs::path& path) {
  const auto info = platform::entry_info(path);
  if (!info) return false;
  if (!info->name_surrogate) return info->directory;
  const auto resolved = platform::canonical_path(path);
  if (!resolved) return false;
  const auto target = platform::entry_info(*resolved);
  return target && target->directory;
}

// Undo runs after a failure that is already being reported; its own failures have nowhere
// better to go and are dropped.
void undo(const ApplyJournal& journal) noexcept {
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    if (it->kind == ApplyAction::Kind::Install) platform::remove_quietly(it->target);
    // A folder that went aside before the installs may have been made again, empty by now,
    // for their files; it makes room for the original (Windows does not rename onto a folder).
    if (it->kind == ApplyAction::Kind::Delete) {
      if (const auto info = platform::entry_info(it->target); info && info->directory && !info->name_surrogate)
        platform::remove_quietly(it->target);
    }
    if (it->backup) (void)platform::rename_path(*it->backup, it->target);
  }
}

struct Apply {
  std::optional<std::size_t> fail_after;
  const fs::path& install_dir;
  fs::path old_dir;
  const std::vector<FileEntry>& downloads;
  const std::vector<std::string>& deletes;
  const StagedObjects& staged;
  const ProgressCallback& progress;
  std::uint64_t planned_total;

  ApplyJournal journal;
  std::map<std::string, std::size_t> uses;  // download entries that still need each object
  std::vector<fs::path> installed;          // the relative path of each download, in order
  std::vector<fs::path> copied = {};        // targets that got a copy of a shared object

  Result<void> hook() const {
    if (fail_after && journal.size() >= *fail_after) return fail(EngineError::other("injected failure"));
    return {};
  }

  void report(std::uint64_t files_done) const {
    if (progress) progress(ProgressEvent::applying(files_done, planned_total));
  }

  // Moves whatever is at `target` to the backup of `rel`, creating its folders.
  Result<fs::path> move_aside(const fs::path& target, const fs::path& rel) const {
    fs::path backup = old_dir / rel;
    if (auto r = create_parent_dir(backup); !r) return fail(std::move(r.error()));
    if (const std::error_code ec = platform::rename_path(target, backup)) return fail(EngineError::io_path(target, ec));
    return backup;
  }

  Result<void> install(const FileEntry& entry) {
    if (auto r = hook(); !r) return r;
    auto rel = validate_rel_path(entry.path);
    if (!rel) return fail(std::move(rel.error()));
    const fs::path target = install_dir / *rel;
    installed.push_back(std::move(*rel));
    const auto source = staged.find(entry.sha256);
    if (source == staged.end()) return fail(EngineError::other("object for " + entry.path + " was not staged"));
    if (auto r = create_parent_dir(target); !r) return r;

    std::optional<fs::path> backup;
    if (exists_here(target)) {
      if (is_folder_followed(target)) return fail(EngineError::other(entry.path + " is a directory"));
      auto moved = move_aside(target, installed.back());
      if (!moved) return fail(std::move(moved.error()));
      backup = std::move(*moved);
    }
    // Noted before the object arrives, so that an undo also clears a half-made copy.
    journal.push_back({ApplyAction::Kind::Install, target, std::move(backup)});

    const auto count = uses.find(entry.sha256);
    if (count == uses.end() || count->second == 0)
      platform::invariant_failed("apply: an object installed more often than its entries name it");
    std::error_code ec;
    if (--count->second == 0) {
      ec = platform::rename_path(source->second, target);
    } else if (auto made = platform::copy_file(source->second, target); !made) {
      ec = made.error();
    } else {
      copied.push_back(target);
    }
    if (ec) return fail(EngineError::io_path(target, ec));

    if (journal.size() % kProgressEvery == 0) report(journal.size());
    return {};
  }

  Result<void> remove(const std::string& path) {
    if (auto r = hook(); !r) return r;
    auto rel = validate_rel_path(path);
    if (!rel) return fail(std::move(rel.error()));
    const fs::path target = install_dir / *rel;
    if (!exists_here(target)) return {};
    auto backup = move_aside(target, *rel);
    if (!backup) return fail(std::move(backup.error()));
    journal.push_back({ApplyAction::Kind::Delete, target, std::move(*backup)});
    return {};
  }

  Result<void> run() {
    // A delete that names a folder on the way to an installed file (a release that turns the
    // file "data" into the folder "data/...") goes first: otherwise the install finds a file
    // where its folder must be.
    const std::unordered_set<std::string> folders = listed_folders(downloads);
    std::vector<bool> first(deletes.size());
    for (std::size_t i = 0; i < deletes.size(); ++i) first[i] = folders.contains(ascii_lower(deletes[i]));
    for (std::size_t i = 0; i < deletes.size(); ++i)
      if (first[i])
        if (auto r = remove(deletes[i]); !r) return r;
    for (const FileEntry& entry : downloads)
      if (auto r = install(entry); !r) return r;
    for (std::size_t i = 0; i < deletes.size(); ++i)
      if (!first[i])
        if (auto r = remove(deletes[i]); !r) return r;
    return {};
  }
};

}  // namespace

Result<void> check_targets_inside(const fs::path& install_dir, const std::vector<FileEntry>& downloads,
                                  const std::vector<std::string>& deletes) {
  const auto root = platform::canonical_path(install_dir);
  if (!root) return fail(EngineError::io_path(install_dir, root.error()));

  std::set<fs::path> checked;
  auto check = [&](std::string_view path) -> Result<void> {
    auto rel = validate_rel_path(path);
    if (!rel) return fail(std::move(rel.error()));
    fs::path folder = install_dir;
    const fs::path parent = rel->parent_path();
    for (const fs::path& part : parent) {
      folder /= part;
      if (!checked.insert(folder).second) continue;
      const auto info = platform::entry_info(folder);
      if (!info) {
        if (platform::is_missing(info.error())) return {};  // the rest is made as real folders
        return fail(EngineError::io_path(folder, info.error()));
      }
      if (!info->name_surrogate) continue;
      const auto resolved = platform::canonical_path(folder);
      if (!resolved || !path_within(*resolved, *root))
        return fail(EngineError::io_path(
            folder, "is a link that leads outside the channel folder (for " + std::string(path) + ")"));
    }
    return {};
  };
  for (const FileEntry& entry : downloads)
    if (auto r = check(entry.path); !r) return r;
  for (const std::string& path : deletes)
    if (auto r = check(path); !r) return r;
  return {};
}

Result<LocalIndex> apply_staged(const fs::path& install_dir, const std::vector<FileEntry>& downloads,
                                const std::vector<std::string>& deletes, const StagedObjects& staged,
                                const ProgressCallback& progress, std::uint64_t planned_total, LocalIndex index,
                                const TestHooks& hooks) {
  Apply apply{hooks.fail_apply_after,
              install_dir,
              old_dir_path(install_dir),
              downloads,
              deletes,
              staged,
              progress,
              planned_total,
              {},
              {},
              {}};

  if (auto inside = check_targets_inside(install_dir, downloads, deletes); !inside)
    return fail(std::move(inside.error()));
  if (auto own = check_state_dirs(install_dir); !own) return fail(std::move(own.error()));

  // Backups of an earlier failed apply are of no use any more. Nothing has changed yet, so a
  // failure here needs no undo. The removal never enters a link: a folder that the user
  // linked elsewhere and that an earlier apply moved here loses only its link.
  if (const std::error_code removed = platform::remove_tree(apply.old_dir))
    return fail(EngineError::io_path(apply.old_dir, removed));
  if (const std::error_code ec = platform::make_directories(apply.old_dir))
    return fail(EngineError::io_path(apply.old_dir, ec));

  for (const FileEntry& entry : downloads) ++apply.uses[entry.sha256];
  apply.installed.reserve(downloads.size());

  if (auto r = apply.run(); !r) {
    undo(apply.journal);
    return fail(std::move(r.error()));
  }
  apply.report(downloads.size() + deletes.size());
  // Moved objects were flushed while still staged; copies are new files, whose bytes must be on
  // the disk before the index vouches for them. A failure here is the same as a failed copy.
  if (auto flushed = platform::flush_files(apply.copied); !flushed) {
    undo(apply.journal);
    return fail(EngineError::io_path(flushed.error().path, flushed.error().error));
  }

  for (std::size_t i = 0; i < downloads.size(); ++i) {
    const auto stamp = file_stamp(install_dir / apply.installed[i]);
    if (!stamp) continue;
    index.files[downloads[i].path] = IndexEntry{stamp->size, stamp->mtime, downloads[i].sha256};
  }
  for (const std::string& path : deletes) index.files.erase(path);

  if (auto r = save_local_index(install_dir, index); !r) return fail(std::move(r.error()));
  return index;
}

}  // namespace tvcore
