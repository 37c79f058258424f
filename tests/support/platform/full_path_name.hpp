// Win32's own reading of a path text, the judge of what the system and every program make of a
// folder that a player types.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace testsupport {

// GetFullPathNameW of `text`: the path as Win32 resolves it for the classic calls (empty when the
// call fails).
inline std::wstring full_path_name(const std::wstring& text) {
  std::wstring out(32768, L'\0');
  const DWORD n = GetFullPathNameW(text.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
  out.resize(n < out.size() ? n : 0);
  return out;
}

}  // namespace testsupport

#endif
