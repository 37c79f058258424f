// The page's summary of the launcher state and its JSON form.
#include "launcher/info_snapshot.hpp"

#include "launcher/effective.hpp"
#include "launcher/path_text.hpp"
#include "tvcore/index.hpp"

namespace launcher {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

InfoSnapshot build_info_snapshot(const LauncherState& state, bool post_update, const Places& places) {
  const fs::path install_dir = effective_install_dir(state.settings, places);
  InfoSnapshot info;
  const std::string channel = effective_channel(state);
  const fs::path channel_dir = tvcore::channel_install_dir(install_dir, channel, state.config.default_channel);
  info.launcher_version = std::string(kLauncherVersion);
  info.channel = channel;
  info.channels = state.open_channels;
  const std::vector<std::string> ids = tvcore::channel_ids(state.config.channels, state.config.default_channel);
  std::size_t pos = 0;
  while (auto id = tvcore::next_closed_channel_id(ids, pos, state.channels_config))
    info.closed_channels.push_back(tvcore::channel_info(*id, tvcore::find_channel(state.channels_config.channels, *id)));
  info.closed_message = tvcore::trimmed_opt(state.channels_config.message);
  info.channels_source = state.channels_source;
  info.channels_verified_at = state.channels_verified_at;
  info.install_dir = display_text(install_dir);
  info.channel_dir = display_text(channel_dir);
  // Found afresh, with its write test.
  info.default_install_dir = display_text(default_install_dir(places));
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
