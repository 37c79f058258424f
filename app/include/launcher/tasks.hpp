// The runtime of the commands that outlive their call: each task runs on a thread of its own,
// several at once, and the runtime keeps every thread it started until it has joined it. At
// the end of the application the tasks are asked to stop and are waited for, so that none
// outlives the state it works on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace launcher {

class TaskRunner {
 public:
  using Body = std::function<void(std::stop_token)>;

  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Stops and joins every task, however long that takes.
  ~TaskRunner();

  // Runs `body` on a new thread. False when no thread could be started, or the runtime is
  // stopping; the body has not run then. An exception that escapes the body ends only the task.
  [[nodiscard]] bool spawn(Body body);

  // Asks every task to stop (their stop tokens) and waits up to `limit` for all to end. True
  // when all have ended and were joined; false when some still run, which then are joined by
  // the destructor. No task is started after this call.
  [[nodiscard]] bool stop_and_join(std::chrono::milliseconds limit);

  // Tasks started and not yet ended.
  std::size_t running() const;

 private:
  struct Task {
    std::jthread thread;
    bool done = false;
  };
  // Joins the threads of ended tasks; called with the lock released.
  static void join_all(std::list<Task>& tasks);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Task> tasks_;
  bool stopping_ = false;
};

}  // namespace launcher
