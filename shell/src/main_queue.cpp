// The main-thread queue that both shell back ends share; each supplies only its wake-up.
#include "shell/main_queue.hpp"

#include <utility>

namespace shell {

// A wake given after tasks were posted sends one wake for them at once; after close, open does
// nothing.
void MainQueue::open(Wake wake) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  wake_ = std::move(wake);
  if (!tasks_.empty() && !scheduled_) {
    scheduled_ = true;
    wake_();
  }
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (!scheduled_ && wake_) {
    scheduled_ = true;
    wake_();
  }
}

void MainQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_ = nullptr;
  tasks_.clear();
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // The tasks run outside the lock, and scheduled_ is cleared first, so a task that posts again
    // causes a new wake instead of relocking the mutex.
    batch.swap(tasks_);
    scheduled_ = false;
  }
  for (auto& task : batch) task();
}

}  // namespace shell
