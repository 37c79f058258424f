// The summary of the launcher state that the page draws itself from, and its builder; its
// JSON form is in wire.hpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "launcher/state.hpp"
#include "tvcore/channels.hpp"

namespace launcher {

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

}  // namespace launcher
