// The error a command answers to the page: a code the page chooses its sentence by, and a
// detail message; its JSON form is in wire.hpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/io_error.hpp"
#include "tvcore/error.hpp"

namespace launcher {

// Every code that a command reports, each with where it arises ("kind": the engine's kinds,
// tvcore::ErrorKind, that map to it). The page branches on their texts (code_name), which it lists
// as ErrorCode in app/ui/src/types.ts; tests/wire/error-codes.json holds both to the same list.
enum class ErrorCode {
  Busy,             // a check holds the update permit (check_update, save_settings); kind Busy
  Settings,         // save_settings refuses the channel, folder or base URL; check_update a channel's folder
  Config,           // no built-in public key is valid (every network command)
  Io,               // writing or opening failed in play, save_settings or open_install_dir; kinds Io, IoPath
  Url,              // open_link's text is no URL, or not an http(s) one
  Launch,           // play could not start the game client
  NotInstalled,     // play finds no installed state for the channel, or no client executable
  Closed,           // play while no channel, or not the effective one, is open
  Json,             // get_news's fetched document is not JSON; kind Json
  Network,          // no HTTP client could be built; kind Http
  InvalidManifest,  // play finds an unsafe client path in the installed state; kind InvalidManifest
  BadSignature,     // kind BadSignature
  Integrity,        // kind Integrity
  GameRunning,      // kind GameRunning
  Cancelled,        // kind Cancelled
  // The last code: the tests walk the codes up to it.
  Other,  // an escaped exception or a task that did not start; kind Other
};

// The code as the page receives it: "busy", "not_installed", ...
[[nodiscard]] std::string_view code_name(ErrorCode code) noexcept;

struct [[nodiscard]] CommandError {
  ErrorCode code = ErrorCode::Other;
  std::string message;

  static CommandError with_message(ErrorCode code, std::string message) { return {code, std::move(message)}; }

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// An alias cannot carry [[nodiscard]], nor does std::expected: every function that returns one
// says so on its declaration, so that a dropped failure does not compile (warnings are errors).
template <class T>
using CommandResult = std::expected<T, CommandError>;

// The kind's code and the error's display text.
CommandError command_error_from_engine(tvcore::EngineError error);

// The outcome of an I/O operation that yields nothing: success stays success; an I/O error
// becomes code "io" with its display text.
[[nodiscard]] CommandResult<void> io_error(std::error_code outcome);

// The outcome of starting a process: a started one passes through; an I/O error becomes code
// "launch" with its display text.
[[nodiscard]] CommandResult<void> launch_error(std::error_code outcome);

}  // namespace launcher
