// The desktop's programs on Windows: the URL handler of the shell through rundll32, Explorer,
// both from the system's folders, and GetShortPathNameW.
#include "platform/desktop.hpp"

#include <windows.h>

#include <string>

#include "platform/long_path.hpp"
#include "platform/spawn.hpp"
#include "system_folders.hpp"

namespace platform {

namespace {

// The desktop's tools by their full path in the system's folders (see system_folders.hpp).
std::error_code start_tool(const std::optional<std::wstring>& folder, const wchar_t* name,
                           std::span<const std::string> args, const StartOptions& options = {}) {
  if (!folder) return {static_cast<int>(GetLastError()), std::system_category()};
  return start_process(std::filesystem::path(*folder + L"\\" + name), args, options);
}

}  // namespace

std::error_code open_url(std::string_view url) {
  const std::string args[] = {"url.dll,FileProtocolHandler", std::string(url)};
  return start_tool(win32::system_folder(), L"rundll32.exe", args, {.working_dir = std::nullopt, .no_window = true});
}

std::error_code open_folder(const std::filesystem::path& folder) {
  // Explorer is a program like any other: it gets the classic form, which it can show.
  const std::u8string text = classic_path(folder).u8string();
  const std::string args[] = {std::string(text.begin(), text.end())};
  return start_tool(win32::windows_folder(), L"explorer.exe", args);
}

std::error_code make_startable(const std::filesystem::path&) { return {}; }

std::error_code carry_permissions(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

std::optional<std::filesystem::path> short_path(const std::filesystem::path& path) {
  constexpr DWORD kCapacity = 1024;
  std::wstring out(kCapacity, L'\0');
  const DWORD n = GetShortPathNameW(extended_length(path).c_str(), out.data(), kCapacity);
  if (n == 0 || n >= kCapacity) return std::nullopt;
  out.resize(n);
  // The short form is for another program, which gets the classic form.
  return std::filesystem::path(winpath::classic(std::wstring_view(out)));
}

}  // namespace platform
