// Command errors: the engine's kinds mapped to their codes.
#include "launcher/command_error.hpp"

namespace launcher {

CommandError command_error_from_engine(tvcore::EngineError error) {
  return CommandError::with_message(error.code(), error.to_string());
}

CommandResult<void> io_error(const std::expected<void, IoError>& outcome) {
  if (outcome) return {};
  return std::unexpected(CommandError::with_message("io", outcome.error().text));
}

}  // namespace launcher
