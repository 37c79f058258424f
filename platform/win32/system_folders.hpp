// The system's own folders, where the tools the launcher starts by name live. A program is
// taken from there by its full path: a search by bare name would also look in the current
// folder, where anyone may have put a program of that name.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace platform::win32 {

// GetSystemDirectoryW ("C:\Windows\System32") or GetWindowsDirectoryW ("C:\Windows").
template <UINT (*Query)(LPWSTR, UINT)>
std::optional<std::wstring> folder_of() {
  std::wstring dir(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = Query(dir.data(), static_cast<UINT>(dir.size()));
    if (n == 0) return std::nullopt;
    if (n < dir.size()) {
      dir.resize(n);
      return dir;
    }
    dir.resize(n);  // n counts the terminating null when the buffer was too small
  }
}

inline std::optional<std::wstring> system_folder() { return folder_of<&GetSystemDirectoryW>(); }
inline std::optional<std::wstring> windows_folder() { return folder_of<&GetWindowsDirectoryW>(); }

}  // namespace platform::win32
