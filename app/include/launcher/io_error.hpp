// An I/O failure as the application reports it: the system's error and the text shown for it.
#pragma once

#include <string>
#include <system_error>

namespace launcher {

struct IoError {
  std::error_code code;
  std::string text;  // the display text
};

// The system's message followed by its error number: "Permission denied (os error 13)".
std::string io_error_text(std::error_code ec);

inline IoError io_error_from(std::error_code ec) { return IoError{ec, io_error_text(ec)}; }

}  // namespace launcher
