// The main-thread queue of a shell back end: tasks posted from any thread run in batches on the
// thread of the GUI loop. The back ends differ only in how that thread is woken.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  // Asks the main thread to call drain once; called with the queue's lock held, so that close
  // cannot slip in between and leave a wake-up aimed at a loop that has gone.
  using Wake = std::function<void()>;

  // From now on a first task since the last drain wakes the main thread, and tasks that
  // already wait do so at once.
  void open(Wake wake);
  // Queues a task; dropped once the queue is closed.
  void post(std::function<void()> task);
  // Drops what waits and every later task, and wakes nothing again.
  void close();
  // Runs the tasks that wait, in the order they were posted, on the calling (main) thread.
  // A task posted meanwhile waits for the next drain, so a task that posts again cannot keep
  // the loop from its own events.
  void drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  Wake wake_;
  bool scheduled_ = false;  // a wake-up is on its way and the drain has not started
  bool closed_ = false;
};

}  // namespace shell
