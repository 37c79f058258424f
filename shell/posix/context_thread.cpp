// A thread with a stack of its own size, and the window icon, on Linux.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "own_thread.hpp"
#include "shell/context.hpp"

namespace shell {

std::optional<Icon> load_window_icon() {
  // Linux executables carry no icon resource; the window goes without one of its own.
  return std::nullopt;
}

namespace {

struct Start {
  void (*body)(void*);
  void* arg;
};

void* start(void* data) {
  const auto* s = static_cast<const Start*>(data);
  s->body(s->arg);
  return nullptr;
}

[[noreturn]] void thread_failed(std::size_t stack_size, int error) {
  std::fprintf(stderr, "unable to create thread with %zuMiB stack: %s (os error %d)\n", stack_size >> 20,
               std::strerror(error), error);
  std::abort();
}

}  // namespace

void run_on_own_thread(std::size_t stack_size, void (*body)(void*), void* arg) {
  Start s{body, arg};
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr)) thread_failed(stack_size, rc);
  if (const int rc = pthread_attr_setstacksize(&attr, stack_size)) thread_failed(stack_size, rc);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &start, &s);
  pthread_attr_destroy(&attr);
  if (rc) thread_failed(stack_size, rc);
  pthread_join(thread, nullptr);
}

}  // namespace shell
