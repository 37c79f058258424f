// The launcher program: the start-up that hands the main thread to the window.
#pragma once

#include <string>

#include "launcher/config.hpp"
#include "launcher/state.hpp"

namespace launcher {

// Prepares the state, opens the window and runs the shell's event loop; the process ends with
// the loop, with the loop's exit code.
[[noreturn]] void run();

// Opens the window on `state` and `places` and runs the shell's event loop with the command dispatcher until
// it ends, then stops the tasks that the commands started (at most a few seconds). Returns the
// loop's exit code; -1 with `error` when there is no window. A task that does not stop in time
// ends with the process (stop_tasks_or_end_process).
int run_window(AppState& state, const Places& places, std::string& error);

// How the program ends when its window could not run or failed: this line on standard error and
// this status.
std::string run_error_line(const std::string& error);
inline constexpr int kRunErrorStatus = 101;

}  // namespace launcher
