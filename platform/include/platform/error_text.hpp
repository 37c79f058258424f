// The system's message for an error code, in UTF-8. On Windows the standard library's
// message() of a system error is in the ANSI code page (MinGW), so that a Portuguese system's
// "não" arrives as bytes that no UTF-8 text may hold; this asks the system for the UTF-16 text.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// The message of `ec` without a trailing line break or full stop of the system's own text.
std::string error_text(std::error_code ec);

}  // namespace platform
