// What each system's back end provides for building the context: a thread of its own with a
// stack of a given size, started and joined.
#pragma once

#include <cstddef>

namespace shell {

// Runs body(arg) on a new thread whose stack holds `stack_size` bytes, and waits for it to end.
// A thread that cannot be started aborts the process after one line on standard error.
void run_on_own_thread(std::size_t stack_size, void (*body)(void*), void* arg);

}  // namespace shell
