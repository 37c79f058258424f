// Building the context on its own thread with a large stack, on Windows.
#include <windows.h>
#include <process.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/invariant.hpp"
#include "shell/context.hpp"

namespace shell {

namespace {

struct Job {
  const AssetTable* assets;
  std::optional<Context> result;
};

unsigned __stdcall run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = generated_context(*job->assets);
  } catch (const std::exception& e) {
    context_creation_failed(e.what());
  } catch (...) {
    context_creation_failed("unknown exception");
  }
  return 0;
}

[[noreturn]] void thread_failed(unsigned long error) {
  platform::invariant_failed("unable to create thread with 8MiB stack: os error " + std::to_string(error));
}

}  // namespace

Context build_context_on_thread(const AssetTable& assets) {
  Job job{&assets, std::nullopt};
  // A reservation: the thread gets 8 MiB of address space for its stack whatever the
  // executable's default, and commits it as it grows.
  const std::uintptr_t handle =
      _beginthreadex(nullptr, 8u << 20, &run_job, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) thread_failed(GetLastError());
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::move(*job.result);
}

}  // namespace shell
