// The engine's one worker pool: a fixed number of threads that run the same body and are all
// joined before the call returns. The per-file downloads, the bundle's chunk downloads and the
// extraction of each chunk run on it, so a thread that the system refuses and a body that
// throws end the same way everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "tvcore/cancel.hpp"
#include "tvcore/error.hpp"

namespace tvcore::detail {

// Starts a thread the ordinary way; the tests put one in its place that refuses.
struct StartThread {
  template <class Body>
  std::jthread operator()(Body&& body) const {
    return std::jthread(std::forward<Body>(body));
  }
};

// Runs `body(worker)` for worker = 0 .. count - 1, each on its own thread, and returns once
// every thread has ended. The bodies watch `stop` and end soon after it is raised.
//
// An exception escaping a body becomes Other with its text, goes to `failed(worker, error)`
// (called from that thread, possibly while other threads call it too) and raises `stop`, so
// that the siblings end as well. When the system does not start a thread, `stop` is raised,
// the threads already started are joined, and the result is Other "cannot start {what}: ...",
// which ends the run.
template <class Body, class Failed, class Start = StartThread>
[[nodiscard]] Result<void> run_workers(std::size_t count, const char* what, const Cancel& stop, Body&& body,
                                       Failed&& failed, Start&& start = {}) {
  std::optional<EngineError> start_failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t worker = 0; worker < count; ++worker) {
      try {
        threads.push_back(start([&, worker] {
          guarded_thread_body([&] { body(worker); },
                              [&](EngineError e) {
                                failed(worker, std::move(e));
                                stop.raise();
                              });
        }));
      } catch (const std::system_error& e) {
        start_failure = thread_start_failure(what, e);
        stop.raise();
        break;
      }
    }
  }  // joins the threads, in start order
  if (start_failure) return fail(std::move(*start_failure));
  return {};
}

}  // namespace tvcore::detail
