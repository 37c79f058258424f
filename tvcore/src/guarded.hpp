// Guards for the engine's blocking steps (scan, hashing, finalize, apply, clean-up) and for the
// bodies of its threads. An exception escaping either stands for a task that failed instead of
// returning: it becomes Other with its text, so that it never takes the calling operation down.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "tvcore/error.hpp"

namespace tvcore::detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// Runs one blocking step of an update run: the step's Result, or a Result of its plain value.
template <class F, class R = std::invoke_result_t<F&>>
[[nodiscard]] auto guarded_call(F&& step) -> std::conditional_t<is_result<R>::value, R, Result<R>> {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(EngineError::other(e.what()));
  } catch (...) {
    return fail(EngineError::other("unknown failure"));
  }
}

// Runs the body of an engine thread. An exception escaping it would end the process; instead
// it becomes Other with its text and goes to `failed`, which records it and stops the
// thread's siblings.
template <class Body, class Failed>
void guarded_thread_body(Body&& body, Failed&& failed) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    failed(EngineError::other(e.what()));
  } catch (...) {
    failed(EngineError::other("unknown failure"));
  }
}

// The error of a thread that the system would not start.
inline EngineError thread_start_failure(const char* what, const std::exception& e) {
  return EngineError::other(std::string("cannot start ") + what + ": " + e.what());
}

}  // namespace tvcore::detail
