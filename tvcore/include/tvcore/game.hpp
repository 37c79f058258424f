// Finding the processes that run from a channel folder, and ending them, so that an update
// never replaces files of a running game client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "tvcore/error.hpp"

namespace tvcore {

using ProcessId = platform::ProcessId;

// Which system's path rules a text follows. Windows paths compare without regard to case or
// separator style; POSIX paths are case-sensitive and "\" is an ordinary character in a name.
enum class PathFlavour { Windows, Posix };

#ifdef _WIN32
inline constexpr PathFlavour kNativePathFlavour = PathFlavour::Windows;
#else
inline constexpr PathFlavour kNativePathFlavour = PathFlavour::Posix;
#endif

constexpr char path_separator(PathFlavour flavour) noexcept { return flavour == PathFlavour::Windows ? '\\' : '/'; }

// The comparable form of a path text that has already been canonicalised (or could not be):
// invalid UTF-8 repaired with U+FFFD; for Windows also "/" turned into "\", full Unicode
// lower-casing, and a leading "\\?\" dropped (after lower-casing, so "\\?\UNC\" keeps "unc\").
std::string normalize_exe_path(std::string_view text, PathFlavour flavour);

// The comparable form of a file or folder on this system: canonicalised when it can be
// (links resolved), else taken as given, then normalised as above. Never fails.
std::string normalize_exe_path(const std::filesystem::path& path);

// The prefix that everything inside a normalised folder starts with: the folder with exactly
// one trailing separator ("c:\" stays "c:\", "" becomes "\").
std::string folder_prefix(std::string normalized_folder, PathFlavour flavour = kNativePathFlavour);

// Whether the listed process runs from the folder whose prefix is given. The launcher itself
// (`own`) never counts, nor does a process whose executable cannot be read.
bool exe_in_folder(ProcessId own, std::string_view prefix, const platform::ProcessEntry& entry);

// The processes other than the launcher whose executable lies inside `folder`, in the order
// the system listed them. Never fails; empty means none.
std::vector<ProcessId> running_game_pids(const std::filesystem::path& folder);

// Success when nothing runs from `folder`; otherwise GameRunning with the ids found.
[[nodiscard]] Result<void> ensure_game_not_running(const std::filesystem::path& folder);

// Forcibly ends those of `pids` that are still alive and waits up to about 5 s (50 checks,
// 100 ms apart) for them to disappear. True when none is alive any more, false when one still
// is at the end of the wait. An id counts as alive while any process holds it. Blocks.
[[nodiscard]] bool kill_game(const std::vector<ProcessId>& pids);

}  // namespace tvcore
