// Command errors: the codes' texts, and the engine's kinds mapped to their codes.
#include "launcher/command_error.hpp"

namespace launcher {

namespace {

// Io and IoPath both map to Io, and Http maps to Network. The return after the switch is reached
// only for a value that matches none of the listed kinds.
ErrorCode code_of(tvcore::ErrorKind kind) noexcept {
  using tvcore::ErrorKind;
  switch (kind) {
    case ErrorKind::Io:
    case ErrorKind::IoPath: return ErrorCode::Io;
    case ErrorKind::Http: return ErrorCode::Network;
    case ErrorKind::Json: return ErrorCode::Json;
    case ErrorKind::BadSignature: return ErrorCode::BadSignature;
    case ErrorKind::InvalidManifest: return ErrorCode::InvalidManifest;
    case ErrorKind::Integrity: return ErrorCode::Integrity;
    case ErrorKind::GameRunning: return ErrorCode::GameRunning;
    case ErrorKind::Cancelled: return ErrorCode::Cancelled;
    case ErrorKind::Busy: return ErrorCode::Busy;
    case ErrorKind::Other: return ErrorCode::Other;
  }
  return ErrorCode::Other;
}

}  // namespace

// Gives the snake_case code text that a rejection carries. An unlisted value also reads "other".
std::string_view code_name(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::Busy: return "busy";
    case ErrorCode::Settings: return "settings";
    case ErrorCode::Config: return "config";
    case ErrorCode::Io: return "io";
    case ErrorCode::Url: return "url";
    case ErrorCode::Launch: return "launch";
    case ErrorCode::NotInstalled: return "not_installed";
    case ErrorCode::Closed: return "closed";
    case ErrorCode::Json: return "json";
    case ErrorCode::Network: return "network";
    case ErrorCode::InvalidManifest: return "invalid_manifest";
    case ErrorCode::BadSignature: return "bad_signature";
    case ErrorCode::Integrity: return "integrity";
    case ErrorCode::GameRunning: return "game_running";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::Other: return "other";
  }
  return "other";
}

// Only the error's kind chooses the code. Its to_string text becomes the message unchanged.
CommandError command_error_from_engine(tvcore::EngineError error) {
  return CommandError::with_message(code_of(error.kind()), error.to_string());
}

// A zero error_code means success, so callers can pass the outcome of any filesystem call straight
// in. A failure becomes an Io rejection with io_error_text.
CommandResult<void> io_error(std::error_code outcome) {
  if (!outcome) return {};
  return std::unexpected(CommandError::with_message(ErrorCode::Io, io_error_text(outcome)));
}

// Has the same shape as io_error, but a failure is reported under the Launch code.
CommandResult<void> launch_error(std::error_code outcome) {
  if (!outcome) return {};
  return std::unexpected(CommandError::with_message(ErrorCode::Launch, io_error_text(outcome)));
}

}  // namespace launcher
