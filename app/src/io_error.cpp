// Display texts of I/O failures.
#include "launcher/io_error.hpp"

namespace launcher {

std::string io_error_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace launcher
