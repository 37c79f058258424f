// A thread with a stack of its own size, on Windows.
#include <windows.h>
#include <process.h>

#include <cstdint>
#include <string>

#include "own_thread.hpp"
#include "platform/invariant.hpp"

namespace shell {

namespace {

struct Start {
  void (*body)(void*);
  void* arg;
};

unsigned __stdcall start(void* data) {
  const auto* s = static_cast<const Start*>(data);
  s->body(s->arg);
  return 0;
}

[[noreturn]] void thread_failed(std::size_t stack_size, unsigned long error) {
  platform::invariant_failed("unable to create thread with " + std::to_string(stack_size >> 20) +
                             "MiB stack: os error " + std::to_string(error));
}

}  // namespace

void run_on_own_thread(std::size_t stack_size, void (*body)(void*), void* arg) {
  Start s{body, arg};
  // A reservation: the thread gets that much address space for its stack whatever the
  // executable's default, and commits it as it grows.
  const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), &start, &s,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) thread_failed(stack_size, GetLastError());
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace shell
