// The machine's processes: a listing with ids and executable paths, the launcher's own id,
// and the forced end of a process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using ProcessId = std::uint32_t;

struct ProcessEntry {
  ProcessId pid = 0;
  // Absent when the system does not let us read it (another user's process, a kernel task).
  std::optional<std::filesystem::path> exe;
};

// A fresh snapshot of every process that is alive now, in the order the system enumerates them;
// each id appears once. Processes that have ended but were not yet reaped by their parent are
// left out. Reading the executable paths costs a call per process, so callers that only ask
// "is this id still alive" pass false.
std::vector<ProcessEntry> list_processes(bool read_exe_paths);

// The id of the calling process.
ProcessId current_process_id() noexcept;

// Ends the process at once, without giving it a chance to clean up, and returns when the request
// has been handed to the system. Failures (no such process, access denied) are not reported:
// callers find out by looking at the listing again.
void force_end_process(ProcessId pid) noexcept;

// The canonical absolute form of `path` as UTF-8 text (links, junctions and relative parts
// resolved, in the system's fullest form); when the path cannot be resolved, its own text.
// Windows names that are not well-formed UTF-16 come out with U+FFFD in their place; POSIX names
// are bytes and come out unchanged, so the text may still need repairing as UTF-8.
std::string canonical_path_text(const std::filesystem::path& path);

}  // namespace platform
