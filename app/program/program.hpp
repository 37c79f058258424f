// The launcher program: the start-up that hands the main thread to the shell.
#pragma once

namespace launcher {

// Prepares the state, opens the window and runs the shell's event loop; the process ends with
// the loop, with the loop's exit code.
[[noreturn]] void run();

}  // namespace launcher
