// Win32 path forms: the text rules of windows_path.hpp over the process's current folder, which
// GetCurrentDirectoryW gives (and GetFullPathNameW for the current folder of another drive).
#include "platform/long_path.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "long_path_text.hpp"

namespace platform {

namespace {

// A text of the system through a buffer that it sizes: the call returns the length without the
// terminating null, or the size needed with it when the buffer was too small, or 0.
template <class Call>
std::optional<std::wstring> system_text(Call call) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);
  }
}

}  // namespace

namespace win32 {

std::optional<std::wstring> absolute_text(std::wstring_view text) {
  using winpath::Kind;
  const Kind kind = winpath::kind_of(text);
  if (winpath::is_absolute(kind) || kind == Kind::Incomplete) return std::wstring(text);
  const auto current = system_text([](DWORD size, wchar_t* buf) { return GetCurrentDirectoryW(size, buf); });
  if (!current) return std::nullopt;
  if (auto full = winpath::absolute_against(text, std::wstring_view(*current))) return full;
  // "D:x" with the current folder on another drive: the system keeps each drive's current folder.
  const wchar_t drive[] = {text[0], L':', L'\0'};
  const auto folder =
      system_text([&](DWORD size, wchar_t* buf) { return GetFullPathNameW(drive, size, buf, nullptr); });
  if (!folder) return std::nullopt;
  if (auto full = winpath::absolute_against(text, std::wstring_view(*folder))) return full;
  SetLastError(ERROR_BAD_PATHNAME);
  return std::nullopt;
}

}  // namespace win32

std::filesystem::path extended_length(const std::filesystem::path& path) {
  const std::optional<std::wstring> full = win32::absolute_text(path.native());
  if (!full) return path;
  return std::filesystem::path(winpath::extended(std::wstring_view(*full)));
}

std::expected<std::filesystem::path, std::error_code> absolute_path(const std::filesystem::path& path) noexcept {
  try {
    std::optional<std::wstring> full = win32::absolute_text(path.native());
    if (!full) return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    return std::filesystem::path(std::move(*full));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
}

std::filesystem::path classic_path(const std::filesystem::path& path) {
  const std::optional<std::wstring> full = win32::absolute_text(path.native());
  return std::filesystem::path(winpath::classic(full ? std::wstring_view(*full) : std::wstring_view(path.native())));
}

std::filesystem::path normal_path(const std::filesystem::path& path) {
  return std::filesystem::path(winpath::normal(std::wstring_view(path.native())));
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return winpath::same_path(std::wstring_view(a.native()), std::wstring_view(b.native()));
}

}  // namespace platform
