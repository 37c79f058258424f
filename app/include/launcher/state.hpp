// The state that every command of the launcher shares: the launcher state behind its lock, the
// one-permit update lock, the cancel slot and the post-update flag; the verified copy of the
// channel list kept in the cache folder and its loading; the channel and channel folder the
// launcher works with; and the summary of the state that the page draws itself from.
//
// The functions on a LauncherState take no lock: the caller holds the state lock when the
// state is the shared one, or works on its own copy.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/version.hpp"

namespace launcher {

// The launcher's own version, kept with the engine, which compares releases against it.
using tvcore::kLauncherVersion;

// Where the channel list in use came from.
enum class ChannelsSource { Remote, Cache, Builtin };

// "remote", "cache" or "builtin".
std::string_view channels_source_name(ChannelsSource source) noexcept;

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

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The cancel flag of the latest check. It is replaced by each check and never emptied, so a
// cancel between checks lands on a finished check's flag, where it does nothing.
class CancelSlot {
 public:
  // `stop` is the check's own stop source, requested by a cancel as well: the waits of a check
  // that do not look at the flag (its fetches) end at once too.
  void store(CancelFlag flag, std::stop_source stop = std::stop_source(std::nostopstate));
  // Sets the stored flag and requests the stored stop; nothing when no check has stored one yet.
  void cancel();

 private:
  std::mutex mutex_;
  CancelFlag flag_;
  std::stop_source stop_{std::nostopstate};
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
  AppState(LauncherState initial, bool post_update_flag)
      : state(std::move(initial)), post_update(post_update_flag) {}

  SharedLauncherState state;
  UpdateLock update_lock;
  CancelSlot cancel;
  const bool post_update;  // started with "--post-update"
};

// ---- the channel cache ----

// "channels-cache.json": a channel list document that was verified when it was fetched.
struct CacheFile {
  std::string base_url;     // the effective base URL it was fetched from
  std::string verified_at;  // UTC stamp of the moment it was cached; its form is not relied on
  std::string body;         // the document, exactly the bytes its signature covers
  std::string sig;          // the detached signature text, trimmed
  bool operator==(const CacheFile&) const = default;
};

// An object of the four required strings (unknown keys skipped) or an array of exactly four
// strings in field order.
tvcore::json::Status read_value(tvcore::json::Value v, CacheFile& out);

inline constexpr std::string_view kChannelsCacheName = "channels-cache.json";

// The cache file in `cache_folder`, when it can be read and is a valid CacheFile document.
std::optional<CacheFile> read_channels_cache(const std::filesystem::path& cache_folder);

// Puts the cached list into the state when it was fetched from the state's effective base URL,
// its signature verifies under the configured keys and it passes the channel list rules; else
// the built-in list. Either way the list is bound to the effective base URL and the open list
// is rebuilt. Silent, and the file is left as it is.
void load_channels_cache(LauncherState& state, const std::filesystem::path& cache_folder);

// ---- derived values ----

// A complete, independent copy, taken under the state lock before any network work.
LauncherState snapshot_state(const LauncherState& state);

// True when an entry has exactly this id.
bool channel_offered(std::span<const tvcore::ChannelInfo> channels, std::string_view id) noexcept;

// The chosen channel when it is open, else the default channel when it is open, else the
// first open channel, else (nothing open) the default channel.
std::string effective_channel(const LauncherState& state);

// The channel folder of the effective channel in the effective install folder.
std::filesystem::path effective_channel_dir(const LauncherState& state, const Places& places);
std::filesystem::path effective_channel_dir(const LauncherState& state);

// open_channels := the known channel ids, in order, whose entry in the list is enabled.
void rebuild_channel_list(LauncherState& state);

// ---- the page's summary ----

struct InfoSnapshot {
  std::string launcher_version;
  std::string channel;
  std::vector<tvcore::ChannelInfo> channels;
  bool closed = false;
  std::vector<tvcore::ChannelInfo> closed_channels;
  std::optional<std::string> closed_message;
  ChannelsSource channels_source = ChannelsSource::Builtin;
  std::optional<std::string> channels_verified_at;
  std::string install_dir;  // paths as display text
  std::string channel_dir;
  std::string default_install_dir;
  std::string base_url;
  std::optional<std::string> base_url_override;
  AfterPlay after_play = AfterPlay::Close;
  std::map<std::string, std::string> links;
  std::optional<std::string> installed_version;
  bool post_update = false;
  bool operator==(const InfoSnapshot&) const = default;
};

// Reads the installed state of the channel folder and computes the default install folder
// afresh (which may run its write test beside the executable).
InfoSnapshot build_info_snapshot(const LauncherState& state, bool post_update, const Places& places);
InfoSnapshot build_info_snapshot(const LauncherState& state, bool post_update);

// The page's JSON forms: camelCase keys in record order, null for absent values.
nlohmann::ordered_json channel_info_json(const tvcore::ChannelInfo& info);
nlohmann::ordered_json channel_infos_json(std::span<const tvcore::ChannelInfo> infos);
nlohmann::ordered_json info_snapshot_json(const InfoSnapshot& info);

// Compact JSON text of the forms above.
std::string serialize_channel_infos(std::span<const tvcore::ChannelInfo> infos);
std::string serialize_info_snapshot(const InfoSnapshot& info);

}  // namespace launcher
