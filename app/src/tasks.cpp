// Command tasks on threads of their own, joined as they end and at the runtime's end.
#include "launcher/tasks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>

namespace launcher {

// Runs each spawned body on a thread of its own and joins the threads once they are done. A
// finishing thread marks its task done under the mutex and wakes `ended_`. The destructor and
// `stop_and_join` set `stopping_`, after which `spawn` refuses new tasks. They also raise every
// task's stop and move the tasks out, so that joining happens outside the lock.
TaskRunner::~TaskRunner() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Task& task : tasks_) task.stop.raise();
    // The list is moved out so that the join below runs unlocked, because each thread needs
    // `mutex_` to set `done` before it can end.
    tasks.splice(tasks.end(), tasks_);
  }
  join_all(tasks);
}

void TaskRunner::join_all(std::list<Task>& tasks) {
  for (Task& task : tasks)
    if (task.thread.joinable()) task.thread.join();
  tasks.clear();
}

bool TaskRunner::spawn(Body body) {
  std::list<Task> ended;
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  // Ended tasks are joined here, so that their threads do not pile up over a long session.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done) ended.splice(ended.end(), tasks_, it);
    it = next;
  }
  tasks_.emplace_back();
  // `std::list` nodes never move when other nodes are spliced or erased, so the thread can keep
  // this iterator until it sets `done`.
  const auto task = std::prev(tasks_.end());
  try {
    task->thread = std::thread([this, task, stop = task->stop, body = std::move(body)] {
      try {
        body(stop);
      } catch (...) {
        // The task's own guard answers its call; nothing may escape the thread.
      }
      std::lock_guard done_lock(mutex_);
      task->done = true;
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    // The node has no running thread, so it can be erased without a join.
    tasks_.erase(task);
    lock.unlock();
    join_all(ended);
    return false;
  }
  lock.unlock();
  join_all(ended);
  return true;
}

bool TaskRunner::stop_and_join(std::chrono::milliseconds limit) {
  std::list<Task> tasks;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Task& task : tasks_) task.stop.raise();
    // On timeout the tasks stay in `tasks_`, and the destructor joins them later.
    const bool all_ended = ended_.wait_for(lock, limit, [this] {
      return std::all_of(tasks_.begin(), tasks_.end(), [](const Task& t) { return t.done; });
    });
    if (!all_ended) return false;
    tasks.splice(tasks.end(), tasks_);
  }
  join_all(tasks);
  return true;
}

void stop_tasks_or_end_process(TaskRunner& tasks, std::chrono::milliseconds limit, int code, std::string_view line) {
  if (tasks.stop_and_join(limit)) return;
  if (!line.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  end_process(code);
}

void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // `_Exit` runs no destructors or atexit handlers, so buffers are flushed first and threads that
  // are still running are never joined.
  std::_Exit(code);
}

std::size_t TaskRunner::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done; }));
}

}  // namespace launcher
