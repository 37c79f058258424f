// What a window does when its web view fails, written once for both back ends: when a page
// process that stopped answering is given up, when the page is loaded again and when the launcher
// gives up, and which document an answer belongs to. The back end reports what its web view
// tells it, with the time, and carries out the answer; the policy holds no timer and no handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace shell {

struct RecoveryLimits {
  // How long a page process may go without answering before it is ended and the page loaded
  // again. A web view calls a process unresponsive after a few seconds, and a page that computes,
  // a machine that swaps during a large update or a main thread held by a command (ending the
  // game waits up to about 5 s) all look like that for a while; a reload costs the page its state.
  std::chrono::milliseconds grace{std::chrono::seconds(15)};
  // How many times the page may be loaded again before the launcher takes the web view to be
  // broken: a page that keeps losing its process would flicker in a window the player cannot use.
  int budget = 3;
  // A window that has run this long since its last reload has its whole budget again: failures
  // far apart say nothing about each other.
  std::chrono::milliseconds renewal{std::chrono::minutes(5)};
};

class RecoveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  enum class Action {
    nothing,
    // A hang has begun: ask `due` again at `deadline()` (a back end whose web view repeats its
    // reports while the hang lasts may wait for the next report instead).
    watch,
    // The process has not answered within the grace: end it; `process_ended` follows.
    end_process,
    // Load the page's own document again.
    reload,
    // Tell the player and end the loop.
    give_up,
  };

  explicit RecoveryPolicy(RecoveryLimits limits = {});

  // The page process stopped answering: the first report of a hang, or a repeated one. A report
  // that comes a whole grace after the previous one belongs to a new hang: the process answered
  // in between, even if the web view did not say so.
  [[nodiscard]] Action unresponsive(Time now);
  // The page process answers again: the hang cost nothing.
  void responsive();
  // The time a watch asked for has come.
  [[nodiscard]] Action due(Time now);
  // When the grace of the current hang ends; only meaningful while a hang is watched.
  [[nodiscard]] Time deadline() const;

  // The page process ended: it crashed, or was ended because it hung past the grace.
  [[nodiscard]] Action process_ended(Time now);
  // A load of the page's own document ended without the page. A load that was cancelled, or that
  // another navigation replaced, is no failure: the window keeps the document it has, or gets the
  // one that replaced it.
  [[nodiscard]] Action load_failed(bool cancelled) const;

  // How many reloads of the budget are in use, and the budget itself (for diagnostic lines).
  [[nodiscard]] int used() const { return used_; }
  [[nodiscard]] int budget() const { return limits_.budget; }

  // A new top document has committed; its number. A document's calls are answered to it only:
  // its successor numbers its own calls from 1 again.
  std::uint64_t committed() { return ++document_; }
  // The document shown now (0 before the first commit).
  [[nodiscard]] std::uint64_t document() const { return document_; }

 private:
  struct Hang {
    Time since;
    Time last;  // the latest report
    bool ending = false;
  };

  RecoveryLimits limits_;
  std::optional<Hang> hang_;
  int used_ = 0;
  std::optional<Time> last_reload_;
  std::uint64_t document_ = 0;
};

}  // namespace shell
