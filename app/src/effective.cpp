// The effective base URL, install folder, channel and channel folder.
#include "launcher/effective.hpp"

#include "tvcore/unicode.hpp"

namespace fs = std::filesystem;

namespace launcher {

std::string effective_base_url(const Defaults& config, const Settings& settings) {
  if (settings.base_url_override && !tvcore::is_blank(*settings.base_url_override)) return *settings.base_url_override;
  return config.base_url;
}

fs::path effective_install_dir(const Settings& settings, const Places& places) {
  // A stored folder is used as it stands, on another machine too, unless no call could agree on
  // the folder it names (a settings file written by hand, or by an older launcher); the start-up
  // reports that one (stored_install_dir_line).
  if (settings.install_dir && is_absolute_path(*settings.install_dir) &&
      !stored_install_dir_fault(*settings.install_dir))
    return *settings.install_dir;
  return default_install_dir(places);
}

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

}  // namespace launcher
