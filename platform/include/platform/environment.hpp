// What the system tells a process about its place: environment variables, the temporary folder,
// the user's data folder and the path of the running executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The value of the environment variable `name` (ASCII) as a path; none when the variable is not
// set. A variable that is set to the empty text gives the empty path.
std::optional<std::filesystem::path> environment_path(std::string_view name);

// The system's temporary folder: GetTempPath2W where Windows has it, else GetTempPathW; on
// POSIX "TMPDIR" when it is set and not empty, else "/tmp". The folder is not checked.
std::filesystem::path temp_dir();

// The user's own data folder, which stands in for "LOCALAPPDATA" and "APPDATA" where the system
// does not set them. On POSIX the XDG data folder: "XDG_DATA_HOME" when it is an absolute path,
// else "HOME" joined with ".local/share" when "HOME" is absolute; none when neither is. On
// Windows none: the launcher's folder rules for an unset variable apply there unchanged.
std::optional<std::filesystem::path> user_data_dir();

// The full path of the running executable; none when the system does not give it.
std::optional<std::filesystem::path> current_exe_path();

}  // namespace platform
