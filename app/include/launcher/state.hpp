// The state that every command of the launcher shares: the launcher state behind its lock, the
// one-permit update lock, the cancel slot and the post-update flag, and the copy a command takes
// of it before any network work. The channel cache lives in channel_cache.hpp, the rules that
// derive the effective channel and folders in effective.hpp, the page's summary in
// info_snapshot.hpp.
//
// The functions on a LauncherState take no lock: the caller holds the state lock when the
// state is the shared one, or works on its own copy.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "tvcore/cancel.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/version.hpp"

namespace launcher {

// The launcher's own version, kept with the engine, which compares releases against it.
using tvcore::kLauncherVersion;

// Where the channel list in use came from.
enum class ChannelsSource { Remote, Cache, Builtin };

struct LauncherState {
  Defaults config;  // merged at start-up, never changed afterwards
  tvcore::ChannelsConfig channels_config;
  // The effective base URL for which channels_config was chosen.
  std::string channels_base_url;
  // Always rebuild_channel_list of config and channels_config.
  std::vector<tvcore::ChannelInfo> open_channels;
  Settings settings;
  std::optional<std::string> channels_verified_at;  // UTC stamp; none for the built-in list
  ChannelsSource channels_source = ChannelsSource::Builtin;
};

// ---- the shared state ----

// One permit, only ever taken without waiting. A check holds it for its whole run; the other
// commands take it and let it go at once to learn whether a check is running.
class UpdateLock {
 public:
  // Holds the permit until destroyed.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class UpdateLock;
    explicit Permit(std::atomic<bool>* held) noexcept : held_(held) {}
    void release() noexcept;
    std::atomic<bool>* held_;
  };

  UpdateLock() = default;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // The permit, or none when it is held.
  std::optional<Permit> try_acquire() noexcept;

 private:
  std::atomic<bool> held_{false};
};

// The user's cancel of the latest check (its engine's `cancel`). It is replaced by each check
// and never emptied, so a cancel between checks lands on a finished check's, where it does
// nothing.
class CancelSlot {
 public:
  void store(tvcore::Cancel cancel);
  // Raises the stored cancel; nothing when no check has stored one yet.
  void cancel();

 private:
  std::mutex mutex_;
  std::optional<tvcore::Cancel> cancel_;
};

// The LauncherState under the state lock for as long as the guard lives.
class StateGuard {
 public:
  LauncherState& operator*() const noexcept { return *state_; }
  LauncherState* operator->() const noexcept { return state_; }

 private:
  friend class SharedLauncherState;
  StateGuard(std::mutex& mutex, LauncherState& state) : lock_(mutex), state_(&state) {}
  std::unique_lock<std::mutex> lock_;
  LauncherState* state_;
};

class SharedLauncherState {
 public:
  explicit SharedLauncherState(LauncherState initial) : state_(std::move(initial)) {}
  SharedLauncherState(const SharedLauncherState&) = delete;
  SharedLauncherState& operator=(const SharedLauncherState&) = delete;
  // Never held across a network wait.
  StateGuard lock() { return StateGuard(mutex_, state_); }

 private:
  std::mutex mutex_;
  LauncherState state_;
};

// Created once at start-up and shared by reference with every command for the life of the
// process.
struct AppState {
  AppState(LauncherState initial, bool post_update_flag) : state(std::move(initial)), post_update(post_update_flag) {}

  SharedLauncherState state;
  UpdateLock update_lock;
  CancelSlot cancel;
  const bool post_update;  // started with "--post-update"
};

// A complete, independent copy, taken under the state lock before any network work.
LauncherState snapshot_state(const LauncherState& state);

// open_channels := the known channel ids, in order, whose entry in the list is enabled.
void rebuild_channel_list(LauncherState& state);

}  // namespace launcher
