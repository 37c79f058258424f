// The step of an update run that changes the install folder: every downloaded object goes into
// its place and every deleted file goes aside into the backup folder. Every change is worked
// out first and written to a journal on disk (ApplyJournal, tvcore/index.hpp) before the first
// of them is made. When a change fails, or when the process ended in the middle and a later
// reader or run finds the journal, the changes are undone from the last back to the first, so
// the folder returns to what it was before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/index.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/progress.hpp"

namespace tvcore {

// The objects of a run that are ready in the staging store: the sha256 text of each object's
// content, and the path of its file.
using StagedObjects = std::map<std::string, std::filesystem::path>;

// Counts the changes to the disk that a run makes from its apply to the removal of the journal,
// for the tests that end the process at one of them (TestHooks::end_process_at_step).
class DiskSteps {
 public:
  explicit DiskSteps(std::optional<std::size_t> end_at = std::nullopt) noexcept : end_at_(end_at) {}
  // Called before each change: the process ends here, at once and without any clean-up, as a
  // kill or a power cut would end it, before the change whose number (from 1) is end_at.
  void next() noexcept;

 private:
  std::optional<std::size_t> end_at_;
  std::size_t taken_ = 0;
};

struct ApplyOptions {
  TestHooks hooks;
  // The folder needed a repair before this apply (the journal says so); undoing it leaves it so.
  bool repair = false;
  DiskSteps* steps = nullptr;
};

// Refuses changes that could reach outside the install folder: when a folder on the way to a
// target of `downloads` or `deletes` is a link or junction that does not resolve inside the
// install folder, IoPath naming that folder. Nothing is changed.
[[nodiscard]] Result<void> check_targets_inside(const std::filesystem::path& install_dir,
                                                const std::vector<FileEntry>& downloads,
                                                const std::vector<std::string>& deletes);

// Puts `downloads` (the plan's entries, in plan order) in place from `staged` and moves the
// plan's `deletes` into the backup folder ".update/old", which is emptied first: the caller
// holds the run lock and has settled any earlier apply (settle_interrupted_apply). A delete
// that names a folder on the way to a download is taken before the downloads, the other
// deletes after them. Fails before changing anything when check_targets_inside or
// check_state_dirs refuses, when a target is a folder or an object was not staged. An object
// that several entries share is copied for all but the last of them and moved for the last.
// Progress goes to `progress` every 64 actions and once at the end, with `planned_total` as
// filesTotal. On success the index gets the stamps of the installed files, loses the deleted
// paths, is saved and returned; the journal stays until the run has written the installed
// state. On failure everything done is undone, the objects taken back go into the staging
// store again, and the failure is returned; when only the index cannot be saved, the files
// stay in place until the journal is settled. `options.hooks.fail_apply_after` = n makes the
// call fail as soon as n actions have been taken.
[[nodiscard]] Result<LocalIndex> apply_staged(const std::filesystem::path& install_dir,
                                              const std::vector<FileEntry>& downloads,
                                              const std::vector<std::string>& deletes, const StagedObjects& staged,
                                              const ProgressCallback& progress, std::uint64_t planned_total,
                                              LocalIndex index, const ApplyOptions& options = {});

enum class RunLock { Held, NotHeld };

// What a journal left in an install folder comes to.
enum class ApplySettlement {
  Settled,      // no journal, or the apply was undone, or its run had finished it
  Underway,     // a journal, and another run holds the run lock: an apply may be going on
  NeedsRepair,  // the journal cannot be read, its undo failed, or the folder was marked before
};

// Settles an apply that the end of its process cut short: undone from its journal and the
// backups, the objects that it had put in place moved back into the staging store (or dropped
// where the store still holds them), the folders that it made removed again, the index records
// that vouched for those objects dropped, and only then the backup folder emptied and the
// journal removed. With RunLock::NotHeld the run lock is taken for it first, without waiting;
// a lock held elsewhere leaves everything untouched (Underway). A failed undo leaves the
// journal and the backups for the next try.
ApplySettlement settle_interrupted_apply(const std::filesystem::path& install_dir, RunLock lock);

}  // namespace tvcore
