// The absolute text of a path, for the Win32 back end's own calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// `text` made absolute as absolute_path makes it, in its own form; none when the current folder
// cannot be had (the system's error is then the thread's last error).
std::optional<std::wstring> absolute_text(std::wstring_view text);

}  // namespace platform::win32
