// UTF-16 text of the system as UTF-8, for the Win32 back end.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Ill-formed UTF-16 (a lone surrogate) becomes U+FFFD: without WC_ERR_INVALID_CHARS the
// conversion substitutes instead of failing.
inline std::string to_utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace platform::win32
