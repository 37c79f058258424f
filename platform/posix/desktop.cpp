// The desktop's programs on a free desktop: both the link and the folder go to xdg-open, which
// picks the user's browser or file manager. Short names do not exist here.
#include "platform/desktop.hpp"

#include <string>

#include "platform/spawn.hpp"

namespace platform {

std::error_code open_url(std::string_view url) {
  const std::string args[] = {std::string(url)};
  return start_process("xdg-open", args, {.working_dir = std::nullopt, .no_window = true});
}

std::error_code open_folder(const std::filesystem::path& folder) {
  const std::u8string text = folder.u8string();
  const std::string args[] = {std::string(text.begin(), text.end())};
  return start_process("xdg-open", args);
}

std::error_code make_startable(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::perms current = fs::status(program, ec).permissions();
  if (ec) return ec;
  fs::perms wanted = current;
  if ((current & fs::perms::owner_read) != fs::perms::none) wanted |= fs::perms::owner_exec;
  if ((current & fs::perms::group_read) != fs::perms::none) wanted |= fs::perms::group_exec;
  if ((current & fs::perms::others_read) != fs::perms::none) wanted |= fs::perms::others_exec;
  if (wanted != current) fs::permissions(program, wanted, ec);
  return ec;
}

std::error_code carry_permissions(const std::filesystem::path& model, const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::perms perms = std::filesystem::status(model, ec).permissions();
  if (!ec) std::filesystem::permissions(program, perms, ec);
  return ec;
}

std::optional<std::filesystem::path> short_path(const std::filesystem::path&) { return std::nullopt; }

}  // namespace platform
