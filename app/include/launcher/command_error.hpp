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

struct [[nodiscard]] CommandError {
  std::string code;
  std::string message;

  static CommandError make(std::string_view code, std::string_view fixed_message) {
    return {std::string(code), std::string(fixed_message)};
  }
  static CommandError with_message(std::string_view code, std::string message) {
    return {std::string(code), std::move(message)};
  }

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// An alias cannot carry [[nodiscard]], nor does std::expected: every function that returns one
// says so on its declaration, so that a dropped failure does not compile (warnings are errors).
template <class T>
using CommandResult = std::expected<T, CommandError>;

// The kind's code and the error's display text.
CommandError command_error_from_engine(tvcore::EngineError error);

// Success stays success; an I/O error becomes code "io" with its display text.
[[nodiscard]] CommandResult<void> io_error(const std::expected<void, IoError>& outcome);

// A started process passes through; an I/O error becomes code "launch" with its display text.
template <class T>
[[nodiscard]] CommandResult<T> launch_error(std::expected<T, IoError> outcome) {
  if (outcome) return std::move(*outcome);
  return std::unexpected(CommandError::with_message("launch", std::move(outcome.error().text)));
}

}  // namespace launcher
