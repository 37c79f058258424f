// The channel list: its records, the rules a downloaded or cached list must pass, the list
// built from the configuration, the channel folder rule and the UTC stamps that date a list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvcore/error.hpp"

namespace tvcore {

struct RemoteChannel {
  std::string id;
  std::optional<std::string> name;
  bool enabled = false;
  std::optional<std::string> message;
};

struct ChannelsConfig {
  std::uint32_t version = 1;
  std::vector<RemoteChannel> channels;
  std::optional<std::string> updated;
  std::optional<std::string> message;
};

// A channel as the page sees it: name and message trimmed, blank ones absent.
struct ChannelInfo {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> message;

  friend bool operator==(const ChannelInfo&, const ChannelInfo&) = default;
};

// Reads and checks a channel list document; failures are InvalidManifest "channels.json: ...".
[[nodiscard]] Result<ChannelsConfig> validate_channels(std::string_view bytes);

// True when the id holds a byte other than a-z, 0-9, "_" and "-".
bool has_invalid_id_char(std::string_view id) noexcept;

// The default id first, then every configured id other than the default, in configured order.
std::vector<std::string> channel_ids(std::span<const std::string> configured, std::string_view default_id);

// The list built from the configuration: with initial ids, those are enabled; without, only the
// default channel is.
ChannelsConfig builtin_channels_config(std::span<const std::string> configured, std::string_view default_id,
                                       const std::optional<std::vector<std::string>>& initial_ids);

const RemoteChannel* find_channel(std::span<const RemoteChannel> channels, std::string_view id) noexcept;

// None when absent or blank (Unicode White_Space), else the trimmed text.
std::optional<std::string> trimmed_opt(const std::optional<std::string>& text);

ChannelInfo channel_info(std::string_view id, const RemoteChannel* entry);

// Cursor walks over a list of ids: each call yields the next matching item at or after `pos`
// and moves `pos` past it; none when the list is exhausted.
std::optional<ChannelInfo> next_open_channel(std::span<const std::string> ids, std::size_t& pos,
                                             const ChannelsConfig& config);
std::optional<std::string> next_closed_channel_id(std::span<const std::string> ids, std::size_t& pos,
                                                  const ChannelsConfig& config);

// The folder of a channel's installation: the install folder for the default channel, else the
// sibling "<name>-<channel>" (or "<install>/game-<channel>" when the folder has no name).
std::filesystem::path channel_install_dir(const std::filesystem::path& install_dir, std::string_view channel,
                                          std::string_view default_channel);

// The same rule on path text, with Windows separators and roots ("D:\", "\\server\share\")
// or POSIX ones; the native function uses the platform's flavour.
enum class PathFlavor { Posix, Windows };
std::string channel_install_dir_text(std::string_view install_dir, std::string_view channel,
                                     std::string_view default_channel, PathFlavor flavor);

// "YYYY-MM-DDTHH:MM:SSZ" of a count of seconds since 1970 (proleptic Gregorian, UTC).
std::string utc_stamp_from_seconds(std::uint64_t seconds);
std::string utc_now_stamp();
bool is_utc_stamp(std::string_view text) noexcept;

}  // namespace tvcore
