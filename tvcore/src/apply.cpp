// Applying staged objects to an install folder through a journal on disk, with backups and
// roll-back, and the settling of an apply that the end of its process cut short.
#include "apply.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/copy.hpp"
#include "platform/entry.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/invariant.hpp"
#include "ascii.hpp"
#include "tvcore/paths.hpp"

namespace tvcore {

namespace fs = std::filesystem;

void DiskSteps::next() noexcept {
  if (end_at_ && ++taken_ == *end_at_) std::_Exit(TestHooks::kEndedAtStep);
}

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

bool is_real_folder(const fs::path& path) {
  const auto info = platform::entry_info(path);
  return info && info->directory && !info->name_surrogate;
}

// What the install folder holds at each point of the apply, worked out before the first change
// from what is on disk and what the earlier actions do to it. Names compare with ASCII letters
// folded, as Windows compares them (the delete-first rule compares them so too).
class PlannedTree {
 public:
  // Whether anything stands at `path` at this point; `target` is its place on disk.
  bool holds(std::string_view path, const fs::path& target) const {
    const std::string folded = ascii_lower(path);
    if (made_.contains(folded) || placed_.contains(folded)) return true;
    for (std::size_t slash = folded.find('/'); !gone_.empty(); slash = folded.find('/', slash + 1)) {
      if (gone_.contains(folded.substr(0, slash))) return false;
      if (slash == std::string::npos) break;
    }
    return exists_here(target);
  }
  bool made(std::string_view path) const { return made_.contains(ascii_lower(path)); }

  void move_away(std::string_view path) { gone_.insert(ascii_lower(path)); }
  void make(std::string_view folder) { made_.insert(ascii_lower(folder)); }
  void place(std::string_view path) { placed_.insert(ascii_lower(path)); }

 private:
  std::unordered_set<std::string> gone_, made_, placed_;
};

// Every change of the apply, in the order in which it is made: the deletes of folders on the
// way to a download, then each download with the folders it needs, then the other deletes.
// Fails, before anything is changed, where the apply itself would fail on what it finds.
Result<std::vector<ApplyAction>> plan_actions(const fs::path& install_dir, const std::vector<FileEntry>& downloads,
                                              const std::vector<std::string>& deletes, const StagedObjects& staged) {
  PlannedTree tree;
  std::vector<ApplyAction> actions;
  actions.reserve(downloads.size() + deletes.size());

  auto remove = [&](const std::string& path) -> Result<void> {
    auto rel = validate_rel_path(path);
    if (!rel) return fail(std::move(rel.error()));
    if (!tree.holds(path, install_dir / *rel)) return {};  // already gone: no action
    actions.push_back({ApplyAction::Kind::Delete, path, {}, false});
    tree.move_away(path);
    return {};
  };

  // Folders already looked at: none of them goes away while the downloads are placed.
  std::unordered_set<std::string> folders_seen;
  auto install = [&](const FileEntry& entry) -> Result<void> {
    auto rel = validate_rel_path(entry.path);
    if (!rel) return fail(std::move(rel.error()));
    if (!staged.contains(entry.sha256)) return fail(EngineError::other("object for " + entry.path + " was not staged"));
    for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      const std::string folder = entry.path.substr(0, slash);
      if (!folders_seen.insert(ascii_lower(folder)).second) continue;
      auto folder_rel = validate_rel_path(folder);
      if (!folder_rel) return fail(std::move(folder_rel.error()));
      if (tree.holds(folder, install_dir / *folder_rel)) continue;
      actions.push_back({ApplyAction::Kind::Folder, folder, {}, false});
      tree.make(folder);
    }
    const fs::path target = install_dir / *rel;
    ApplyAction action{ApplyAction::Kind::Install, entry.path, entry.sha256, false};
    if (tree.holds(entry.path, target)) {
      if (tree.made(entry.path) || is_folder_followed(target))
        return fail(EngineError::other(entry.path + " is a directory"));
      action.backup = true;
    }
    actions.push_back(std::move(action));
    tree.place(entry.path);
    return {};
  };

  // A delete that names a folder on the way to an installed file (a release that turns the
  // file "data" into the folder "data/...") goes first: otherwise the install finds a file
  // where its folder must be.
  const std::unordered_set<std::string> folders = listed_folders(downloads);
  std::vector<bool> first(deletes.size());
  for (std::size_t i = 0; i < deletes.size(); ++i) first[i] = folders.contains(ascii_lower(deletes[i]));
  for (std::size_t i = 0; i < deletes.size(); ++i)
    if (first[i])
      if (auto r = remove(deletes[i]); !r) return fail(std::move(r.error()));
  for (const FileEntry& entry : downloads)
    if (auto r = install(entry); !r) return fail(std::move(r.error()));
  for (std::size_t i = 0; i < deletes.size(); ++i)
    if (!first[i])
      if (auto r = remove(deletes[i]); !r) return fail(std::move(r.error()));
  return actions;
}

// Takes back one install, judged by what the disk holds: an object in place goes back into
// the store under its name, or is dropped where the store still holds the object (a copy,
// perhaps cut short, of an object whose last use had not come yet); then the backup returns.
// False when a step fails.
bool undo_install(const fs::path& target, const fs::path& backup, bool had_backup, const fs::path& object) {
  const bool backed_up = had_backup && exists_here(backup);
  // Never moved aside: what stands there is still what the apply found.
  if (had_backup && !backed_up) return true;
  if (exists_here(target)) {
    if (exists_here(object)) {
      if (platform::remove_entry(target)) return false;
    } else if (platform::make_directories(object.parent_path()) || platform::rename_path(target, object)) {
      return false;
    }
  }
  return !backed_up || !platform::rename_path(backup, target);
}

// For each action, whether an earlier delete took a path below its own aside: the backup path
// of the action then exists as the folder of that backup, whether or not the action happened.
std::vector<bool> backups_below(const std::vector<ApplyAction>& actions) {
  std::vector<bool> below(actions.size());
  std::unordered_set<std::string> above_deleted;  // every folder above an earlier delete
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const std::string folded = ascii_lower(actions[i].path);
    below[i] = above_deleted.contains(folded);
    if (actions[i].kind != ApplyAction::Kind::Delete) continue;
    for (std::size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1))
      above_deleted.insert(folded.substr(0, slash));
  }
  return below;
}

// Undoes `actions` from the last to the first. Each is judged by what the disk holds, so that
// an apply cut short anywhere, or an undo cut short itself, is taken back whole; an action
// that never happened is left alone. False when any step fails (the others are still tried).
bool undo(const fs::path& install_dir, const std::vector<ApplyAction>& actions) {
  const fs::path old_dir = old_dir_path(install_dir);
  const fs::path store = staging_dir_path(install_dir);
  const std::vector<bool> below = backups_below(actions);
  bool whole = true;
  for (std::size_t i = actions.size(); i-- > 0;) {
    const ApplyAction& action = actions[i];
    auto rel = validate_rel_path(action.path);
    if (!rel) {
      whole = false;
      continue;
    }
    const fs::path target = install_dir / *rel;
    const fs::path backup = old_dir / *rel;
    switch (action.kind) {
      case ApplyAction::Kind::Folder:
        // Made for the downloads, empty again once they are gone; anything else in it stays.
        if (is_real_folder(target)) platform::remove_quietly(target);
        break;
      case ApplyAction::Kind::Install:
        whole = undo_install(target, backup, action.backup, store / action.sha256) && whole;
        break;
      case ApplyAction::Kind::Delete:
        // A delete that never happened has no backup, or one that only holds the backups of
        // paths below it. Whatever took the place of a deleted one since is no file of the
        // apply's and is not overwritten.
        if (!exists_here(backup)) break;
        if (!exists_here(target)) {
          whole = !platform::rename_path(backup, target) && whole;
        } else if (!below[i]) {
          whole = false;
        }
        break;
    }
  }
  return whole;
}

// Undoes the first `begun` actions of `journal` (all of them when a later process settles it)
// and clears what the apply leaves: the index records that vouch for objects taken back out of
// the folder, then the backups, then the journal itself (kept as an empty mark when the folder
// needed a repair before). False, with the journal and the backups untouched, when the undo or
// the index save fails.
bool take_back(const fs::path& install_dir, const ApplyJournal& journal, std::size_t begun) {
  const std::vector<ApplyAction> actions(journal.actions.begin(),
                                         journal.actions.begin() + std::min(begun, journal.actions.size()));
  if (!undo(install_dir, actions)) return false;
  if (auto index = load_local_index_if_usable(install_dir)) {
    bool changed = false;
    for (const ApplyAction& action : journal.actions) {
      if (action.kind != ApplyAction::Kind::Install) continue;
      const auto record = index->files.find(action.path);
      if (record != index->files.end() && record->second.sha256 == action.sha256) {
        index->files.erase(record);
        changed = true;
      }
    }
    if (changed && !save_local_index(install_dir, *index)) return false;
  }
  remove_old_dir(install_dir);
  if (journal.repair) {
    // A failure keeps the journal just undone, which marks the folder as well.
    if (!journal.actions.empty()) (void)save_apply_journal(install_dir, {true, journal.installed_before, {}});
  } else {
    // A journal that stays is undone again, which finds nothing left to do.
    (void)remove_apply_journal(install_dir);
  }
  return true;
}

struct Apply {
  std::optional<std::size_t> fail_after;
  DiskSteps& steps;
  const fs::path& install_dir;
  fs::path old_dir;
  const StagedObjects& staged;
  const ProgressCallback& progress;
  std::uint64_t planned_total;

  std::size_t taken = 0;                    // installs and deletes done
  bool begun = false;                       // the action being taken may have changed something
  std::map<std::string, std::size_t> uses;  // download entries that still need each object
  std::vector<fs::path> copied = {};        // targets that got a copy of a shared object

  Result<void> hook() const {
    if (fail_after && taken >= *fail_after) return fail(EngineError::other("injected failure"));
    return {};
  }

  void report(std::uint64_t files_done) const {
    if (progress) progress(ProgressEvent::applying(files_done, planned_total));
  }

  // Moves whatever is at `target` to the backup of `rel`, creating its folders.
  Result<void> move_aside(const fs::path& target, const fs::path& rel) {
    const fs::path backup = old_dir / rel;
    begun = true;
    steps.next();
    if (auto r = create_parent_dir(backup); !r) return fail(std::move(r.error()));
    steps.next();
    if (const std::error_code ec = platform::rename_path(target, backup)) return fail(EngineError::io_path(target, ec));
    return {};
  }

  Result<void> install(const ApplyAction& action, const fs::path& target, const fs::path& rel) {
    if (auto r = create_parent_dir(target); !r) return r;
    if (action.backup) {
      if (auto r = move_aside(target, rel); !r) return r;
    } else if (exists_here(target)) {
      // Came after the plan was made: the journal could not put it back, so it is not replaced.
      return fail(EngineError::io_path(target, std::make_error_code(std::errc::file_exists)));
    }

    const auto count = uses.find(action.sha256);
    if (count == uses.end() || count->second == 0)
      platform::invariant_failed("apply: an object installed more often than its entries name it");
    const fs::path& source = staged.at(action.sha256);
    std::error_code ec;
    begun = true;
    steps.next();
    if (--count->second == 0) {
      ec = platform::rename_path(source, target);
    } else if (auto made = platform::copy_file(source, target); !made) {
      ec = made.error();
    } else {
      copied.push_back(target);
    }
    if (ec) return fail(EngineError::io_path(target, ec));

    if (++taken % kProgressEvery == 0) report(taken);
    return {};
  }

  Result<void> take(const ApplyAction& action) {
    begun = false;
    if (auto r = hook(); !r) return r;
    auto rel = validate_rel_path(action.path);
    if (!rel) return fail(std::move(rel.error()));
    const fs::path target = install_dir / *rel;
    switch (action.kind) {
      case ApplyAction::Kind::Folder:
        begun = true;
        steps.next();
        if (const std::error_code ec = platform::make_directories(target))
          return fail(EngineError::io_path(target, ec));
        return {};
      case ApplyAction::Kind::Install: return install(action, target, *rel);
      case ApplyAction::Kind::Delete:
        if (!exists_here(target)) return {};  // gone since the scan: nothing to take aside
        if (auto r = move_aside(target, *rel); !r) return r;
        ++taken;
        return {};
    }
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
                                const ApplyOptions& options) {
  DiskSteps uncounted;
  Apply apply{options.hooks.fail_apply_after,
              options.steps ? *options.steps : uncounted,
              install_dir,
              old_dir_path(install_dir),
              staged,
              progress,
              planned_total,
              0,
              {},
              {}};

  if (auto inside = check_targets_inside(install_dir, downloads, deletes); !inside)
    return fail(std::move(inside.error()));
  if (auto own = check_state_dirs(install_dir); !own) return fail(std::move(own.error()));
  auto actions = plan_actions(install_dir, downloads, deletes, staged);
  if (!actions) return fail(std::move(actions.error()));

  // Whatever an earlier apply left in the backup folder was settled before this run began: it
  // backs up nothing any more. Nothing has changed yet, so a failure here needs no undo. The
  // removal never enters a link: a folder that the user linked elsewhere and that an earlier
  // apply moved here loses only its link.
  apply.steps.next();
  if (const std::error_code removed = platform::remove_tree(apply.old_dir))
    return fail(EngineError::io_path(apply.old_dir, removed));
  apply.steps.next();
  if (const std::error_code ec = platform::make_directories(apply.old_dir))
    return fail(EngineError::io_path(apply.old_dir, ec));

  const ApplyJournal journal{options.repair, read_installed_state_file(install_dir), std::move(*actions)};
  apply.steps.next();
  if (auto saved = save_apply_journal(install_dir, journal); !saved) return fail(std::move(saved.error()));

  for (const FileEntry& entry : downloads) ++apply.uses[entry.sha256];
  for (std::size_t i = 0; i < journal.actions.size(); ++i) {
    if (auto r = apply.take(journal.actions[i]); !r) {
      // A file that came where the plan saw none is no file of the apply's: the failed install
      // did not touch it, and the undo leaves it alone.
      (void)take_back(install_dir, journal, apply.begun ? i + 1 : i);
      return fail(std::move(r.error()));
    }
  }
  apply.report(downloads.size() + deletes.size());
  // Moved objects were flushed while still staged; copies are new files, whose bytes must be on
  // the disk before the index vouches for them. A failure here is the same as a failed copy.
  if (auto flushed = platform::flush_files(apply.copied); !flushed) {
    (void)take_back(install_dir, journal, journal.actions.size());
    return fail(EngineError::io_path(flushed.error().path, flushed.error().error));
  }

  for (const FileEntry& entry : downloads) {
    auto rel = validate_rel_path(entry.path);
    if (!rel) continue;  // planned, so valid
    const auto stamp = file_stamp(install_dir / *rel);
    if (!stamp) continue;
    index.files[entry.path] = IndexEntry{stamp->size, stamp->mtime, entry.sha256};
  }
  for (const std::string& path : deletes) index.files.erase(path);

  apply.steps.next();
  if (auto r = save_local_index(install_dir, index); !r) return fail(std::move(r.error()));
  return index;
}

ApplySettlement settle_interrupted_apply(const fs::path& install_dir, RunLock lock) {
  if (const auto info = platform::entry_info(apply_journal_path(install_dir));
      !info && platform::is_missing(info.error()))
    return ApplySettlement::Settled;

  // Another run may be applying right now; its journal is not for this reader to undo.
  std::optional<platform::LockFile> held;
  if (lock == RunLock::NotHeld) {
    if (!check_state_dirs(install_dir)) return ApplySettlement::NeedsRepair;
    auto opened = platform::LockFile::open(install_dir / ".update" / "lock");
    if (!opened || opened->try_lock_exclusive()) return ApplySettlement::Underway;
    held = std::move(*opened);
  }

  const std::optional<ApplyJournal> journal = load_apply_journal(install_dir);
  if (!journal) return ApplySettlement::NeedsRepair;
  // The run wrote its installed state and ended before it removed the journal: the apply is
  // complete, and only the run's own clearing is left to do.
  if (const auto installed = read_installed_state_file(install_dir);
      installed && installed != journal->installed_before) {
    remove_old_dir(install_dir);
    (void)platform::remove_tree(staging_dir_path(install_dir));
    (void)remove_apply_journal(install_dir);
    return ApplySettlement::Settled;
  }
  if (!take_back(install_dir, *journal, journal->actions.size()) || journal->repair)
    return ApplySettlement::NeedsRepair;
  return ApplySettlement::Settled;
}

}  // namespace tvcore
