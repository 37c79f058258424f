// The recovery policy of a window's web view, shared by both back ends.
#include "shell/recovery.hpp"

namespace shell {

RecoveryPolicy::RecoveryPolicy(RecoveryLimits limits) : limits_(limits) {}

// A first report, or one at least grace after the previous report, starts a new hang; with a 10 s
// grace, reports at 0, 5 and 10 s give watch, nothing and end_process.
RecoveryPolicy::Action RecoveryPolicy::unresponsive(Time now) {
  if (!hang_ || now - hang_->last >= limits_.grace) {
    hang_ = Hang{now, now};
    return Action::watch;
  }
  hang_->last = now;
  return due(now);
}

void RecoveryPolicy::responsive() { hang_.reset(); }

RecoveryPolicy::Action RecoveryPolicy::due(Time now) {
  // Setting ending makes end_process come only once per hang.
  if (!hang_ || hang_->ending || now - hang_->since < limits_.grace) return Action::nothing;
  hang_->ending = true;
  return Action::end_process;
}

RecoveryPolicy::Time RecoveryPolicy::deadline() const { return hang_ ? hang_->since + limits_.grace : Time{}; }

RecoveryPolicy::Action RecoveryPolicy::process_ended(Time now) {
  hang_.reset();
  // The reload count starts again from zero once renewal has passed since the last reload; when
  // the budget is used up, the result is give_up.
  if (last_reload_ && now - *last_reload_ >= limits_.renewal) used_ = 0;
  if (used_ >= limits_.budget) return Action::give_up;
  ++used_;
  last_reload_ = now;
  return Action::reload;
}

RecoveryPolicy::Action RecoveryPolicy::load_failed(bool cancelled) const {
  return cancelled ? Action::nothing : Action::give_up;
}

}  // namespace shell
