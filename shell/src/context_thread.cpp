// Building the context on a thread of its own with a large stack: the job that runs there, the
// same on every system, around the back end's way of starting and joining that thread.
#include <cstdlib>
#include <exception>
#include <optional>

#include "own_thread.hpp"
#include "shell/context.hpp"

namespace shell {

namespace {

constexpr std::size_t context_stack_size = std::size_t{8} << 20;

struct Job {
  const AssetTable* assets;
  std::optional<Context> result;
};

// No exception may leave the thread: one that escapes generated_context ends the process as a
// failure inside it does.
void run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = generated_context(*job->assets);
  } catch (const std::exception& e) {
    context_creation_failed(e.what());
  } catch (...) {
    context_creation_failed("unknown exception");
  }
}

}  // namespace

Context build_context_on_thread(const AssetTable& assets) {
  Job job{&assets, std::nullopt};
  run_on_own_thread(context_stack_size, &run_job, &job);
  return std::move(*job.result);
}

}  // namespace shell
