/*
 * Turns an error code into readable text through its category's own message.
 */
#include "platform/error_text.hpp"

namespace platform {

std::string error_text(std::error_code ec) { return ec.message(); }

}  // namespace platform
