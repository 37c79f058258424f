// The runtime of the commands that outlive their call: each task runs on a thread of its own,
// several at once, and the runtime keeps every thread it started until it has joined it. At
// the end of the application the tasks' stops are raised and the tasks are waited for, so that
// none outlives the state it works on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "tvcore/cancel.hpp"

namespace launcher {

class TaskRunner {
 public:
  // Runs with the task's stop, a Cancel of its own.
  using Body = std::function<void(const tvcore::Cancel&)>;

  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Stops and joins every task, however long that takes.
  ~TaskRunner();

  // Runs `body` on a new thread. False when no thread could be started, or the runtime is
  // stopping; the body has not run then. An exception that escapes the body ends only the task.
  [[nodiscard]] bool spawn(Body body);

  // Raises every task's stop and waits up to `limit` for all to end. True
  // when all have ended and were joined; false when some still run, which then are joined by
  // the destructor. No task is started after this call.
  [[nodiscard]] bool stop_and_join(std::chrono::milliseconds limit);

  // Tasks started and not yet ended.
  std::size_t running() const;

 private:
  struct Task {
    std::thread thread;
    tvcore::Cancel stop;
    bool done = false;
  };
  // Joins the threads of ended tasks; called with the lock released.
  static void join_all(std::list<Task>& tasks);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Task> tasks_;
  bool stopping_ = false;
};

// Flushes the standard streams and ends the process with `code`, without the destructors of
// statics: threads that are not joined (the start-up's clean-up, a task that did not stop) may
// still use them.
[[noreturn]] void end_process(int code);

// The end of the application's tasks: asks them to stop and waits up to `limit`. When some still
// run then, the process ends at once with `code`, after `line` on standard error when it is not
// empty: the state they work on would go from under them, and the runner's destructor would wait
// for them however long they take. Returns only when every task has ended.
void stop_tasks_or_end_process(TaskRunner& tasks, std::chrono::milliseconds limit, int code, std::string_view line);

}  // namespace launcher
