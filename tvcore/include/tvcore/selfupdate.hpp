// The launcher's self-update: the signed release document, the version comparison, the
// download of the new executable beside the running one, its verification, the swap of the two
// executables and the start of the successor; and the removal of what a self-update leaves
// behind, at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tvcore/cancel.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/http.hpp"
#include "tvcore/progress.hpp"

namespace tvcore {

// "launcher/latest.json" below the base URL.
struct LauncherRelease {
  std::string version;  // a semantic version
  std::string url;      // absolute URL of the executable
  std::string sha256;   // 64 lower-case hex digits
  std::uint64_t size = 0;
  // Read and kept; the launcher has no use for them.
  std::optional<std::string> installer;
  std::optional<std::string> min_windows;

  bool operator==(const LauncherRelease&) const = default;
};

// Names of the two files beside the running executable.
inline constexpr std::string_view kNewLauncherName = "launcher.new.exe";
inline constexpr std::string_view kOldLauncherName = "launcher.old.exe";
// The one argument the successor is started with.
inline constexpr std::string_view kPostUpdateArg = "--post-update";

// Reads the release document (object, or array of its six values); the error is the reader's
// text. No checks beyond the document's shape.
[[nodiscard]] std::expected<LauncherRelease, std::string> read_launcher_release(std::string_view bytes);

// Fetches and verifies the signed release document, reads it and checks its version, digest
// and size. Failures: the URL's and the fetch's own, and InvalidManifest "latest.json: {}",
// "launcher version is not semver: {}" or "launcher sha256/size malformed". A raise of
// engine.stop abandons the fetch at once with Cancelled.
[[nodiscard]] Result<LauncherRelease> fetch_launcher_release(const Engine& engine);

// True when `version` is greater than the launcher's own version in the launcher's semantic
// version order (build metadata included); false as well when it does not parse.
bool is_newer_launcher(std::string_view version);

// What the self-update needs from the application: a way to report download progress (its
// result is the application's business) and the request to end the launcher.
struct LauncherHost {
  ProgressCallback progress;
  std::function<void()> request_exit;
};

// Downloads, verifies and swaps in the release beside the running executable, starts the
// successor with "--post-update" and requests the exit. Success means both happened; the caller
// answers while the exit takes effect. The user's cancel is not looked at; a raise of
// engine.stop ends the download at once, or keeps a finished one from being swapped in, with
// Cancelled.
[[nodiscard]] Result<void> apply_launcher_update(const Engine& engine, const LauncherHost& host,
                                                 const LauncherRelease& release);
// The same for the executable at `running_exe` instead of the one the system names.
[[nodiscard]] Result<void> apply_launcher_update(const Engine& engine, const LauncherHost& host,
                                                 const LauncherRelease& release,
                                                 const std::filesystem::path& running_exe);

// One GET of release.url, streamed into "launcher.new.exe" beside `running_exe` with a progress
// record per piece written, up to the first piece that would pass release.size; then verified.
// Returns the path of the verified file. A raise of `stop` ends the transfer at once with
// Cancelled.
[[nodiscard]] Result<std::filesystem::path> download_launcher(const HttpClient& client, const LauncherRelease& release,
                                                              const std::filesystem::path& running_exe,
                                                              const ProgressCallback& progress, const Cancel& stop);

// Checks the file's SHA-256 and size against the release; a mismatch deletes the file and fails
// with Integrity "launcher".
[[nodiscard]] Result<void> verify_launcher_download(const std::filesystem::path& path, const LauncherRelease& release);

// How often the swap tries each of its moves into the launcher's name, and how long it waits
// between tries (a virus scanner may hold a fresh executable for a moment).
inline constexpr int kSwapAttempts = 5;
inline constexpr std::chrono::milliseconds kSwapRetryDelay{200};

// Moves the running executable to "launcher.old.exe" beside it and `downloaded` to its name,
// trying the second move kSwapAttempts times. When it still fails, the running executable is
// moved back (with as many tries), or else copied back, so that the launcher's name is never
// left empty; a failed undo is reported with its own text after the move's.
[[nodiscard]] Result<void> swap_launcher_exe(const std::filesystem::path& running_exe,
                                             const std::filesystem::path& downloaded);
// The same, waiting through `sleep`.
[[nodiscard]] Result<void> swap_launcher_exe(const std::filesystem::path& running_exe,
                                             const std::filesystem::path& downloaded,
                                             const std::function<void(std::chrono::milliseconds)>& sleep);

// How long cleanup_after_update waits between attempts, and how many it makes.
inline constexpr std::chrono::milliseconds kCleanupRetryDelay{250};
inline constexpr int kCleanupAttempts = 20;

// Removes "launcher.old.exe" beside the running executable (retrying while the previous launcher
// still holds it, for up to about 5 s) and then "launcher.new.exe", unless a download of the
// launcher into that folder has begun in this process: the two never touch that file at once.
// Blocking; reports nothing.
void cleanup_after_update();
// The same in `exe_folder`, waiting through `sleep`.
void cleanup_after_update(const std::filesystem::path& exe_folder,
                          const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace tvcore
