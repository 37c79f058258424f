// System error texts through FormatMessageW, converted to UTF-8.
#include "platform/error_text.hpp"

#include <windows.h>

#include <string_view>

#include "utf8.hpp"

namespace platform {

// Codes outside the system category, a failed lookup, or text that trims to nothing fall back to
// ec.message().
std::string error_text(std::error_code ec) {
  if (ec.category() != std::system_category()) return ec.message();
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return ec.message();
  std::wstring_view text(buffer, n);
  // Trailing line breaks, spaces and full stops go, so "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.remove_suffix(1);
  const std::string out = win32::to_utf8(text);
  // Freed only after the conversion, because text still points into this buffer.
  LocalFree(buffer);
  return out.empty() ? ec.message() : out;
}

}  // namespace platform
