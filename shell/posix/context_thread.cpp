// A thread with a stack of its own size, on Linux.
#include <pthread.h>

#include <cstring>
#include <string>

#include "own_thread.hpp"
#include "platform/invariant.hpp"

namespace shell {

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
  platform::invariant_failed("unable to create thread with " + std::to_string(stack_size >> 20) + "MiB stack: " +
                             std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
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
