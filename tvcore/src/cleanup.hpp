// Removal of orphans: files that an earlier update installed and that the new manifest no
// longer names. Only files that are plainly the engine's own and unchanged since go; anything
// else is kept and reported. Folders left empty are removed, and a report is appended to
// ".update/cleanup.log" and copied to standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.hpp"
#include "tvcore/index.hpp"

namespace tvcore {

struct CleanupReport {
  std::vector<std::string> removed;                       // orphan paths deleted, in order
  std::vector<std::pair<std::string, std::string>> kept;  // (orphan path, reason), in order
  std::vector<std::string> removed_dirs;                  // "/"-separated, relative, in order
  bool operator==(const CleanupReport&) const = default;
};

// True for paths the user's game data lives under or the engine keeps for itself: the first
// component ".update"; "screenshots", "records", "characterdata" or "minimap" as any folder
// component; a last component "tolvaren.log", "config.otml", "clientoptions.json", or any name
// of at least 4 bytes ending in ".log". Exact, case-sensitive comparisons on the "/"-split
// text, empty pieces included.
bool is_protected_path(std::string_view path) noexcept;

// The order in which emptied folders are tried: more components first, so that a folder comes
// before its parent; then component by component, each compared by its bytes.
bool cleanup_order(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes the `orphans` of `install_dir` (the plan's list, in its order) that pass every test,
// drops the index records of the orphans it removed or refused, removes the folders that the
// removals and the plan's `deletes` left empty, and saves the index. A clean-up that did
// anything appends a block headed with `now()` and `version` to ".update/cleanup.log" and
// writes its lines to `diagnostics` with the prefix "orphans: ". Never fails: every problem
// becomes a kept entry, a diagnostic line, or is ignored.
CleanupReport clean_orphans(const std::filesystem::path& install_dir, const std::vector<std::string>& orphans,
                            const std::vector<std::string>& deletes, LocalIndex index, std::string_view version,
                            std::ostream* diagnostics = nullptr, std::uint64_t (*now)() = now_millis);

}  // namespace tvcore
