// Game process detection and forced termination on top of the platform's process listing.
#include "tvcore/game.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tvcore/unicode.hpp"

namespace tvcore {

namespace {

// Together these make kill_game wait at most about 50 × 100 ms, about five seconds, for the
// processes to vanish.
constexpr int kKillChecks = 50;
constexpr std::chrono::milliseconds kKillPause{100};

bool listed(const std::vector<platform::ProcessEntry>& listing, ProcessId pid) {
  return std::any_of(listing.begin(), listing.end(), [pid](const auto& e) { return e.pid == pid; });
}

// Takes a fresh listing on each call, so every check in kill_game sees the processes as they are
// at that moment.
bool any_alive(const std::vector<ProcessId>& pids) {
  const auto listing = platform::list_processes(false);
  return std::any_of(pids.begin(), pids.end(), [&](ProcessId pid) { return listed(listing, pid); });
}

}  // namespace

// The Posix flavour only repairs invalid UTF-8. Otherwise slashes become backslashes before the
// "\\?\" check, so "//?/C:/Games/X.exe" also loses that prefix and ends as "c:\games\x.exe".
std::string normalize_exe_path(std::string_view text, PathFlavour flavour) {
  std::string out = utf8_lossy(text);
  if (flavour == PathFlavour::Posix) return out;
  std::replace(out.begin(), out.end(), '/', '\\');
  out = to_lower_full(out);
  constexpr std::string_view kExtended = "\\\\?\\";
  if (out.starts_with(kExtended)) out.erase(0, kExtended.size());
  return out;
}

std::string normalize_exe_path(const std::filesystem::path& path) {
  return normalize_exe_path(platform::canonical_path_text(path), kNativePathFlavour);
}

// The trailing separator keeps the folder "c:\game" from matching "c:\gamepad\x.exe", and an empty
// folder becomes the separator alone.
std::string folder_prefix(std::string normalized_folder, PathFlavour flavour) {
  const char sep = path_separator(flavour);
  if (normalized_folder.empty() || normalized_folder.back() != sep) normalized_folder.push_back(sep);
  return normalized_folder;
}

// A process with no known executable never counts. The engine's own process is skipped so that an
// updater running inside the folder does not report itself.
bool exe_in_folder(ProcessId own, std::string_view prefix, const platform::ProcessEntry& entry) {
  if (!entry.exe) return false;
  if (entry.pid == own) return false;
  return normalize_exe_path(*entry.exe).starts_with(prefix);
}

// Both sides pass through normalize_exe_path, so case and separator differences cannot hide a
// match on Windows paths.
std::vector<ProcessId> running_game_pids(const std::filesystem::path& folder) {
  const std::string prefix = folder_prefix(normalize_exe_path(folder));
  const auto listing = platform::list_processes(true);
  const ProcessId own = platform::current_process_id();
  std::vector<ProcessId> pids;
  for (const auto& entry : listing) {
    if (exe_in_folder(own, prefix, entry)) pids.push_back(entry.pid);
  }
  return pids;
}

Result<void> ensure_game_not_running(const std::filesystem::path& folder) {
  auto pids = running_game_pids(folder);
  if (pids.empty()) return {};
  return fail(EngineError::game_running(std::move(pids)));
}

// Only pids still listed are ended, so one that has already exited is not signalled. The result is
// true as soon as a check finds none listed, and false after the last check.
bool kill_game(const std::vector<ProcessId>& pids) {
  {
    const auto listing = platform::list_processes(false);
    for (ProcessId pid : pids) {
      if (listed(listing, pid)) platform::force_end_process(pid);
    }
  }
  for (int check = 0; check < kKillChecks; ++check) {
    if (!any_alive(pids)) return true;
    std::this_thread::sleep_for(kKillPause);
  }
  return false;
}

}  // namespace tvcore
