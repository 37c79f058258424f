// POSIX environment: getenv, TMPDIR, the XDG data folder, the /proc/self/exe link.
#include "platform/environment.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path temp_dir() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> user_data_dir() {
  // The XDG rules: an empty or relative XDG_DATA_HOME is ignored, as if unset. The settings and
  // the game are meant to outlive a reboot, so the temporary folder is no stand-in here.
  const auto absolute = [](const char* value) { return value != nullptr && value[0] == '/'; };
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); absolute(data_home))
    return std::filesystem::path(data_home);
  if (const char* home = std::getenv("HOME"); absolute(home)) return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace platform
