// How work is called off: one type for the end of a command's task (the window's close), the
// user's cancel of an update, a time limit, and the parts of a command that end one another
// (the halves of a signed fetch, the downloads of a pass, the chunk downloads of a bundle).
//
// A Cancel is a flag that any thread may raise, with a wake-up: a wait on it (a back-off, a
// bundle slot, a time limit) ends as soon as it is raised, and the HTTP client's transfers look
// at it every few milliseconds while they wait for data. It may carry a deadline, from which on
// it counts as raised by itself. Cancels form trees: a child counts as raised when a Cancel
// above it does, never the other way round, so that a part of a command can end its siblings
// while a stop from above reaches every part. Copies share the flag.
//
// It takes the place of std::stop_token. A wait on a token registers a std::stop_callback, and
// on MinGW ~stop_callback waits on libstdc++'s non-futex binary_semaphore, whose wake-up can be
// lost: a wait that ended while the stop was being requested could hang for good. A raise here
// stores the flag and notifies one plain condition variable that all the waits of its tree
// share; nothing is registered per wait, so nothing has to be taken back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tvcore {

class Cancel {
 public:
  using Clock = std::chrono::steady_clock;

  // The root of a new tree: not raised, without a deadline.
  Cancel();

  // A new child: raised by itself, with a Cancel above it, or from `deadline` on.
  [[nodiscard]] Cancel child(std::optional<Clock::time_point> deadline = std::nullopt) const;

  // Raises this Cancel, and so every child, and wakes the waits of its tree.
  void raise() const noexcept;
  // Lowers this Cancel's own flag; a raised Cancel above it and a deadline that has passed stay
  // in force.
  void lower() const noexcept;

  // Whether its own flag, a Cancel above it or a deadline says so.
  [[nodiscard]] bool raised() const noexcept;

  // Waits for `period`: true when it has passed, false as soon as the Cancel is raised (at once
  // when it already is).
  bool sleep_for(Clock::duration period) const;

  // Waits until `ready()` holds: true then, false as soon as the Cancel is raised. `ready` runs
  // under the tree's lock, so it must not take a lock that is held around a raise() or notify();
  // whoever makes it true calls notify() afterwards.
  bool wait(const std::function<bool()>& ready) const;

  // Wakes the waits of the tree, so that they look at their conditions again.
  void notify() const noexcept;

  friend bool operator==(const Cancel&, const Cancel&) noexcept = default;

 private:
  struct Tree;
  struct Node;
  explicit Cancel(std::shared_ptr<Node> node) noexcept;
  // The earliest deadline of this Cancel and those above it.
  std::optional<Clock::time_point> deadline() const noexcept;

  std::shared_ptr<Node> node_;
};

}  // namespace tvcore
