// The rules by which the values the launcher works with follow from the configuration, the
// user's settings and the channel list in use: the base URL, the install folder, the channel
// and its folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "launcher/state.hpp"
#include "tvcore/channels.hpp"

namespace launcher {

// The settings' base URL override when it is not blank (returned untrimmed), else the
// configured base URL.
std::string effective_base_url(const Defaults& config, const Settings& settings);

// The stored install folder when it is absolute and usable as it stands (stored_install_dir_fault),
// a network folder included; else the default install folder.
std::filesystem::path effective_install_dir(const Settings& settings, const Places& places);

// True when an entry has exactly this id.
bool channel_offered(std::span<const tvcore::ChannelInfo> channels, std::string_view id) noexcept;

// The chosen channel when it is open, else the default channel when it is open, else the
// first open channel, else (nothing open) the default channel.
std::string effective_channel(const LauncherState& state);

// The channel folder of the effective channel in the effective install folder.
std::filesystem::path effective_channel_dir(const LauncherState& state, const Places& places);

}  // namespace launcher
