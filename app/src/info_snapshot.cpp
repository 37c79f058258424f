// The page's summary of the launcher state.
#include "launcher/info_snapshot.hpp"

#include "launcher/effective.hpp"
#include "launcher/path_text.hpp"
#include "tvcore/index.hpp"

namespace launcher {

namespace fs = std::filesystem;

// Each field is derived afresh from the state and the places. The channel folder is built from the
// effective install folder, the effective channel and the configured default channel.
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
  // next_closed_channel_id advances pos through the ids on each call. Every closed id is reported
  // with whatever channels_config holds for it, and the lookup may find no entry.
  while (auto id = tvcore::next_closed_channel_id(ids, pos, state.channels_config))
    info.closed_channels.push_back(
        tvcore::channel_info(*id, tvcore::find_channel(state.channels_config.channels, *id)));
  info.closed_message = tvcore::trimmed_opt(state.channels_config.message);
  info.channels_source = state.channels_source;
  info.channels_verified_at = state.channels_verified_at;
  info.install_dir = display_text(install_dir);
  info.channel_dir = display_text(channel_dir);
  // Found afresh, with its write test.
  info.default_install_dir = display_text(default_install_dir(places));
  info.base_url = effective_base_url(state.config, state.settings);
  info.base_url_override = state.settings.base_url_override;
  // Any value other than Minimize is reported to the page as Close.
  info.after_play = state.settings.after_play == AfterPlay::Minimize ? AfterPlay::Minimize : AfterPlay::Close;
  info.links = state.config.links;
  // The installed version is shown only when the state stored in the channel folder names the
  // effective channel; otherwise it stays unset.
  if (const auto installed = tvcore::load_installed_state(channel_dir);
      installed && installed->channel == effective_channel(state))
    info.installed_version = installed->version;
  // The launcher counts as closed when no channel is open.
  info.closed = state.open_channels.empty();
  info.post_update = post_update;
  return info;
}

}  // namespace launcher
