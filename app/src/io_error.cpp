// Display texts of I/O failures.
#include "launcher/io_error.hpp"

#include "platform/error_text.hpp"

namespace launcher {

std::string io_error_text(std::error_code ec) {
  return platform::error_text(ec) + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace launcher
