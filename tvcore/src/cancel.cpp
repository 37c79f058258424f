// Cancels: flags in a tree, a deadline each at most, and one wake-up for all the waits of a tree.
#include "tvcore/cancel.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tvcore {

struct Cancel::Tree {
  std::mutex mutex;
  std::condition_variable woken;
};

struct Cancel::Node {
  std::shared_ptr<Tree> tree;
  std::shared_ptr<const Node> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> flag{false};
};

Cancel::Cancel() : node_(std::make_shared<Node>()) { node_->tree = std::make_shared<Tree>(); }

Cancel::Cancel(std::shared_ptr<Node> node) noexcept : node_(std::move(node)) {}

Cancel Cancel::child(std::optional<Clock::time_point> deadline) const {
  auto node = std::make_shared<Node>();
  node->tree = node_->tree;
  node->parent = node_;
  node->deadline = deadline;
  return Cancel(std::move(node));
}

void Cancel::raise() const noexcept {
  node_->flag.store(true, std::memory_order_release);
  notify();
}

void Cancel::lower() const noexcept { node_->flag.store(false, std::memory_order_release); }

bool Cancel::raised() const noexcept {
  std::optional<Clock::time_point> now;
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->flag.load(std::memory_order_acquire)) return true;
    if (n->deadline) {
      if (!now) now = Clock::now();
      if (*now >= *n->deadline) return true;
    }
  }
  return false;
}

std::optional<Cancel::Clock::time_point> Cancel::deadline() const noexcept {
  std::optional<Clock::time_point> earliest;
  for (const Node* n = node_.get(); n; n = n->parent.get())
    if (n->deadline && (!earliest || *n->deadline < *earliest)) earliest = n->deadline;
  return earliest;
}

void Cancel::notify() const noexcept {
  // Taking the lock orders the notification after any wait that has just found its condition
  // false and not yet gone to sleep: that wait holds the lock until it sleeps.
  { std::lock_guard lock(node_->tree->mutex); }
  node_->tree->woken.notify_all();
}

bool Cancel::sleep_for(Clock::duration period) const {
  const Clock::time_point end = Clock::now() + period;
  const std::optional<Clock::time_point> limit = deadline();
  const Clock::time_point wake = limit && *limit < end ? *limit : end;
  Tree& tree = *node_->tree;
  std::unique_lock lock(tree.mutex);
  while (!raised()) {
    if (Clock::now() >= end) return true;
    tree.woken.wait_until(lock, wake);
  }
  return false;
}

bool Cancel::wait(const std::function<bool()>& ready) const {
  const std::optional<Clock::time_point> limit = deadline();
  Tree& tree = *node_->tree;
  std::unique_lock lock(tree.mutex);
  for (;;) {
    if (raised()) return false;
    if (ready()) return true;
    if (limit) tree.woken.wait_until(lock, *limit);
    else tree.woken.wait(lock);
  }
}

}  // namespace tvcore
