// Win32 environment: GetEnvironmentVariableW, GetTempPath2W (looked up at run time, as older
// systems and headers lack it) or GetTempPathW, GetModuleFileNameW.
#include "platform/environment.hpp"

#include <windows.h>

#include <string>

namespace platform {

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());
  std::wstring value;
  for (;;) {
    // Both an unset and an empty variable answer 0 when nothing is copied; only the last error
    // tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : value.data(),
                                            static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::filesystem::path();
    }
    if (n < value.size()) {
      value.resize(n);
      return std::filesystem::path(std::move(value));
    }
    // Too small (or the variable grew meanwhile): n is the size needed with the final NUL.
    value.assign(n, L'\0');
  }
}

std::filesystem::path temp_dir() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  GetTempPath2Fn get_temp_path2 = nullptr;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = get_temp_path2 ? get_temp_path2(size, buffer.data()) : GetTempPathW(size, buffer.data());
    if (n == 0) return std::filesystem::path();
    if (n < size) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.assign(n, L'\0');
  }
}

std::optional<std::filesystem::path> user_data_dir() { return std::nullopt; }

std::optional<std::filesystem::path> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) return std::nullopt;
    if (n < size) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    // A full buffer means the name was cut off; the longest path Windows has is 32767 units.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

}  // namespace platform
