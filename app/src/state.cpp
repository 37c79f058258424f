// The shared launcher state, its locks, its copy and its list of open channels.
#include "launcher/state.hpp"

#include <utility>

namespace launcher {

// ---- the shared state ----

UpdateLock::Permit& UpdateLock::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, nullptr);
  }
  return *this;
}

void UpdateLock::Permit::release() noexcept {
  if (held_) held_->store(false, std::memory_order_release);
  held_ = nullptr;
}

std::optional<UpdateLock::Permit> UpdateLock::try_acquire() noexcept {
  bool expected = false;
  // A strong exchange: a probe must never see "busy" when no check runs.
  if (!held_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
  return Permit(&held_);
}

void CancelSlot::store(tvcore::Cancel cancel) {
  std::lock_guard lock(mutex_);
  cancel_ = std::move(cancel);
}

void CancelSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (cancel_) cancel_->raise();
}

// ---- the copy and the open list ----

LauncherState snapshot_state(const LauncherState& state) { return state; }

void rebuild_channel_list(LauncherState& state) {
  const std::vector<std::string> ids = tvcore::channel_ids(state.config.channels, state.config.default_channel);
  std::vector<tvcore::ChannelInfo> open;
  std::size_t pos = 0;
  while (auto info = tvcore::next_open_channel(ids, pos, state.channels_config)) open.push_back(std::move(*info));
  state.open_channels = std::move(open);
}

}  // namespace launcher
