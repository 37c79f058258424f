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

std::optional<std::filesystem::path> short_path(const std::filesystem::path&) { return std::nullopt; }

}  // namespace platform
