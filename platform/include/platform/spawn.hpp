// Starting another program that runs on by itself: the launcher's successor, the game client,
// the link opener, the file explorer.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace platform {

struct StartOptions {
  // The child's working folder; the caller's own when none.
  std::optional<std::filesystem::path> working_dir;
  // Windows: create the child without a console window (CREATE_NO_WINDOW). No effect elsewhere.
  bool no_window = false;
};

// Starts `exe` with `args` (UTF-8, the program's own name not among them) and the caller's
// environment. The child inherits no open handle of the caller beyond the standard streams, and
// it is not waited for: the handles of the new process are closed at once. A name without a folder is looked up as the
// system looks up commands. Returns the system's error when the process could not be created.
[[nodiscard]] std::error_code start_process(const std::filesystem::path& exe, std::span<const std::string> args,
                                            const StartOptions& options = {});

}  // namespace platform
