// The desktop's programs on Windows: the URL handler of the shell through rundll32, Explorer,
// and GetShortPathNameW.
#include "platform/desktop.hpp"

#include <windows.h>

#include <string>

#include "platform/spawn.hpp"

namespace platform {

std::error_code open_url(std::string_view url) {
  const std::string args[] = {"url.dll,FileProtocolHandler", std::string(url)};
  return start_process("rundll32", args, {.working_dir = std::nullopt, .no_window = true});
}

std::error_code open_folder(const std::filesystem::path& folder) {
  const std::u8string text = folder.u8string();
  const std::string args[] = {std::string(text.begin(), text.end())};
  return start_process("explorer", args);
}

std::error_code make_startable(const std::filesystem::path&) { return {}; }

std::optional<std::filesystem::path> short_path(const std::filesystem::path& path) {
  constexpr DWORD kCapacity = 1024;
  std::wstring out(kCapacity, L'\0');
  const DWORD n = GetShortPathNameW(path.c_str(), out.data(), kCapacity);
  if (n == 0 || n >= kCapacity) return std::nullopt;
  out.resize(n);
  return std::filesystem::path(std::move(out));
}

}  // namespace platform
