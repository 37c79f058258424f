// The shared launcher state, the channel cache and the page's summary of the state.
#include "launcher/state.hpp"

#include <cstdint>
#include <utility>

#include "file_bytes.hpp"
#include "launcher/path_text.hpp"
#include "tvcore/index.hpp"
#include "tvcore/signature.hpp"

namespace launcher {

namespace json = tvcore::json;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string_view channels_source_name(ChannelsSource source) noexcept {
  switch (source) {
    case ChannelsSource::Remote: return "remote";
    case ChannelsSource::Cache: return "cache";
    case ChannelsSource::Builtin: return "builtin";
  }
  return "builtin";
}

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

void CancelSlot::store(CancelFlag flag, std::stop_source stop) {
  std::lock_guard lock(mutex_);
  flag_ = std::move(flag);
  stop_ = std::move(stop);
}

void CancelSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (flag_) flag_->store(true);
  if (stop_.stop_possible()) stop_.request_stop();
}

// ---- the channel cache ----

json::Status read_value(json::Value v, CacheFile& out) {
  return json::read_record(v, {
                                  json::required("baseUrl", out.base_url),
                                  json::required("verifiedAt", out.verified_at),
                                  json::required("body", out.body),
                                  json::required("sig", out.sig),
                              });
}

std::optional<CacheFile> read_channels_cache(const fs::path& cache_folder) {
  const std::optional<std::string> bytes = detail::read_file_bytes(cache_folder / kChannelsCacheName);
  if (!bytes) return std::nullopt;
  // The parser checks that every string is valid UTF-8 and refuses a byte-order mark.
  auto parsed = json::read_document<CacheFile>(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

// The cached list when it belongs to `base` and still verifies; none otherwise.
std::optional<std::pair<tvcore::ChannelsConfig, std::string>> verified_cached_list(const LauncherState& state,
                                                                                   const fs::path& cache_folder,
                                                                                   const std::string& base) {
  const std::vector<tvcore::PublicKey> keys = parse_public_keys(state.config.public_keys);
  std::optional<CacheFile> cached = read_channels_cache(cache_folder);
  // A list fetched from another server (even one spelled with a trailing "/") is not this
  // server's list.
  if (!cached || cached->base_url != base) return std::nullopt;
  const std::span body(reinterpret_cast<const std::uint8_t*>(cached->body.data()), cached->body.size());
  if (!tvcore::verify_signature(body, cached->sig, keys)) return std::nullopt;
  auto list = tvcore::validate_channels(cached->body);
  if (!list) return std::nullopt;
  return std::pair{std::move(*list), std::move(cached->verified_at)};
}

}  // namespace

void load_channels_cache(LauncherState& state, const fs::path& cache_folder) {
  std::string base = effective_base_url(state.config, state.settings);
  if (auto cached = verified_cached_list(state, cache_folder, base)) {
    state.channels_config = std::move(cached->first);
    state.channels_source = ChannelsSource::Cache;
    state.channels_verified_at = std::move(cached->second);
  } else {
    state.channels_config = tvcore::builtin_channels_config(state.config.channels, state.config.default_channel,
                                                            state.config.initial_channels);
    state.channels_source = ChannelsSource::Builtin;
    state.channels_verified_at.reset();
  }
  state.channels_base_url = std::move(base);
  rebuild_channel_list(state);
}

// ---- derived values ----

LauncherState snapshot_state(const LauncherState& state) { return state; }

bool channel_offered(std::span<const tvcore::ChannelInfo> channels, std::string_view id) noexcept {
  for (const auto& info : channels)
    if (info.id == id) return true;
  return false;
}

std::string effective_channel(const LauncherState& state) {
  if (state.settings.channel && channel_offered(state.open_channels, *state.settings.channel))
    return *state.settings.channel;
  if (channel_offered(state.open_channels, state.config.default_channel)) return state.config.default_channel;
  if (!state.open_channels.empty()) return state.open_channels.front().id;
  return state.config.default_channel;
}

fs::path effective_channel_dir(const LauncherState& state, const Places& places) {
  return tvcore::channel_install_dir(effective_install_dir(state.settings, places), effective_channel(state),
                                     state.config.default_channel);
}

fs::path effective_channel_dir(const LauncherState& state) {
  return tvcore::channel_install_dir(effective_install_dir(state.settings), effective_channel(state),
                                     state.config.default_channel);
}

namespace {

std::vector<std::string> known_channel_ids(const Defaults& config) {
  return tvcore::channel_ids(config.channels, config.default_channel);
}

}  // namespace

void rebuild_channel_list(LauncherState& state) {
  const std::vector<std::string> ids = known_channel_ids(state.config);
  std::vector<tvcore::ChannelInfo> open;
  std::size_t pos = 0;
  while (auto info = tvcore::next_open_channel(ids, pos, state.channels_config)) open.push_back(std::move(*info));
  state.open_channels = std::move(open);
}

// ---- the page's summary ----

namespace {

// The work of both overloads once the install folder and the default install folder are known
// (both found afresh: the default one with its write test).
InfoSnapshot snapshot_with(const LauncherState& state, bool post_update, const fs::path& install_dir,
                           const fs::path& default_dir_result) {
  InfoSnapshot info;
  const std::string channel = effective_channel(state);
  const fs::path channel_dir = tvcore::channel_install_dir(install_dir, channel, state.config.default_channel);
  info.launcher_version = std::string(kLauncherVersion);
  info.channel = channel;
  info.channels = state.open_channels;
  const std::vector<std::string> ids = known_channel_ids(state.config);
  std::size_t pos = 0;
  while (auto id = tvcore::next_closed_channel_id(ids, pos, state.channels_config))
    info.closed_channels.push_back(tvcore::channel_info(*id, tvcore::find_channel(state.channels_config.channels, *id)));
  info.closed_message = tvcore::trimmed_opt(state.channels_config.message);
  info.channels_source = state.channels_source;
  info.channels_verified_at = state.channels_verified_at;
  info.install_dir = display_text(install_dir);
  info.channel_dir = display_text(channel_dir);
  info.default_install_dir = display_text(default_dir_result);
  info.base_url = effective_base_url(state.config, state.settings);
  info.base_url_override = state.settings.base_url_override;
  info.after_play = state.settings.after_play == AfterPlay::Minimize ? AfterPlay::Minimize : AfterPlay::Close;
  info.links = state.config.links;
  if (const auto installed = tvcore::load_installed_state(channel_dir);
      installed && installed->channel == effective_channel(state))
    info.installed_version = installed->version;
  info.closed = state.open_channels.empty();
  info.post_update = post_update;
  return info;
}

}  // namespace

InfoSnapshot build_info_snapshot(const LauncherState& state, bool post_update, const Places& places) {
  const fs::path install_dir = effective_install_dir(state.settings, places);
  return snapshot_with(state, post_update, install_dir, default_install_dir(places));
}

InfoSnapshot build_info_snapshot(const LauncherState& state, bool post_update) {
  const fs::path install_dir = effective_install_dir(state.settings);
  return snapshot_with(state, post_update, install_dir, default_install_dir());
}

namespace {

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::string compact(const ordered_json& value) {
  // Every text here came through a UTF-8 check or a lossy conversion; replacing rather than
  // throwing keeps the writer total should one ever slip through.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

ordered_json channel_info_json(const tvcore::ChannelInfo& info) {
  ordered_json out = ordered_json::object();
  out["id"] = info.id;
  out["name"] = text_or_null(info.name);
  out["message"] = text_or_null(info.message);
  return out;
}

ordered_json channel_infos_json(std::span<const tvcore::ChannelInfo> infos) {
  ordered_json out = ordered_json::array();
  for (const auto& info : infos) out.push_back(channel_info_json(info));
  return out;
}

ordered_json info_snapshot_json(const InfoSnapshot& info) {
  ordered_json out = ordered_json::object();
  out["launcherVersion"] = info.launcher_version;
  out["channel"] = info.channel;
  out["channels"] = channel_infos_json(info.channels);
  out["closed"] = info.closed;
  out["closedChannels"] = channel_infos_json(info.closed_channels);
  out["closedMessage"] = text_or_null(info.closed_message);
  out["channelsSource"] = channels_source_name(info.channels_source);
  out["channelsVerifiedAt"] = text_or_null(info.channels_verified_at);
  out["installDir"] = info.install_dir;
  out["channelDir"] = info.channel_dir;
  out["defaultInstallDir"] = info.default_install_dir;
  out["baseUrl"] = info.base_url;
  out["baseUrlOverride"] = text_or_null(info.base_url_override);
  out["afterPlay"] = info.after_play == AfterPlay::Minimize ? "minimize" : "close";
  ordered_json links = ordered_json::object();
  for (const auto& [name, url] : info.links) links[name] = url;
  out["links"] = std::move(links);
  out["installedVersion"] = text_or_null(info.installed_version);
  out["postUpdate"] = info.post_update;
  return out;
}

std::string serialize_channel_infos(std::span<const tvcore::ChannelInfo> infos) {
  return compact(channel_infos_json(infos));
}

std::string serialize_info_snapshot(const InfoSnapshot& info) { return compact(info_snapshot_json(info)); }

}  // namespace launcher
