// The step of an update run that changes the install folder: every downloaded object goes into
// its place and every deleted file goes aside into the backup folder, each change noted in a
// journal. When a change fails, the journal is undone from the last entry back to the first,
// so the folder returns to what it was before.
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

// One change made to the install folder, and what undoing it needs.
struct ApplyAction {
  enum class Kind { Install, Delete };
  Kind kind = Kind::Install;
  std::filesystem::path target;
  // Where the previous content of the target was moved. An install over nothing has none;
  // a delete always has one.
  std::optional<std::filesystem::path> backup;

  bool operator==(const ApplyAction&) const = default;
};

// The actions in the order in which they were taken.
using ApplyJournal = std::vector<ApplyAction>;

// Refuses changes that could reach outside the install folder: when a folder on the way to a
// target of `downloads` or `deletes` is a link or junction that does not resolve inside the
// install folder, IoPath naming that folder. Nothing is changed.
[[nodiscard]] Result<void> check_targets_inside(const std::filesystem::path& install_dir,
                                                const std::vector<FileEntry>& downloads,
                                                const std::vector<std::string>& deletes);

// Puts `downloads` (the plan's entries, in plan order) in place from `staged` and moves the
// plan's `deletes` into the backup folder ".update/old", which is emptied first. A delete that
// names a folder on the way to a download is taken before the downloads, the other deletes
// after them. Fails before changing anything when check_targets_inside or check_state_dirs
// refuses. An object
// that several entries share is copied for all but the last of them and moved for the last.
// Progress goes to `progress` every 64 actions and once at the end, with `planned_total` as
// filesTotal. On success the index gets the stamps of the installed files, loses the deleted
// paths, is saved and returned. On failure everything done is undone (except when only the
// index cannot be saved: the files then stay in place) and the failure is returned.
// `hooks.fail_apply_after` = n makes the call fail as soon as n actions have been taken.
[[nodiscard]] Result<LocalIndex> apply_staged(const std::filesystem::path& install_dir,
                                              const std::vector<FileEntry>& downloads,
                                              const std::vector<std::string>& deletes, const StagedObjects& staged,
                                              const ProgressCallback& progress, std::uint64_t planned_total,
                                              LocalIndex index, const TestHooks& hooks = {});

}  // namespace tvcore
