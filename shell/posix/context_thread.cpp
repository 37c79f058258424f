// Building the context on its own thread with a large stack, and the window icon, on Linux.
#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "platform/invariant.hpp"
#include "shell/context.hpp"

namespace shell {

std::optional<Icon> load_window_icon() {
  // Linux executables carry no icon resource; the window goes without one of its own.
  return std::nullopt;
}

namespace {

struct Job {
  const AssetTable* assets;
  std::optional<Context> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = generated_context(*job->assets);
  } catch (const std::exception& e) {
    context_creation_failed(e.what());
  } catch (...) {
    context_creation_failed("unknown exception");
  }
  return nullptr;
}

[[noreturn]] void thread_failed(int error) {
  platform::invariant_failed("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)) +
                             " (os error " + std::to_string(error) + ")");
}

}  // namespace

Context build_context_on_thread(const AssetTable& assets) {
  Job job{&assets, std::nullopt};
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr)) thread_failed(rc);
  if (const int rc = pthread_attr_setstacksize(&attr, 8u << 20)) thread_failed(rc);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc) thread_failed(rc);
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace shell
