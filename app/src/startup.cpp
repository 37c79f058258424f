// The start-up's own steps: the flag of the command line, the initial state and the
// channel-folder migration.
#include "launcher/startup.hpp"

#include <algorithm>

#include "launcher/channel_cache.hpp"
#include "launcher/effective.hpp"
#include "launcher/path_text.hpp"
#include "platform/entry.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/game.hpp"
#include "tvcore/index.hpp"
#include "tvcore/selfupdate.hpp"

namespace fs = std::filesystem;

namespace launcher {

// True when any argument equals the post-update marker exactly; a prefix or a different case does
// not count.
bool has_post_update_flag(std::span<const std::string> args) noexcept {
  return std::ranges::find(args, tvcore::kPostUpdateArg) != args.end();
}

// The built-in list and its source are set first, and channels_base_url is taken from the stored
// settings before the cache is loaded, so the cache step runs on a complete built-in state and the
// address in use.
LauncherState initial_state(Defaults config, Settings settings, const fs::path& cache_folder) {
  LauncherState state;
  state.config = std::move(config);
  state.channels_config = tvcore::builtin_channels_config(state.config.channels, state.config.default_channel,
                                                          state.config.initial_channels);
  state.channels_source = ChannelsSource::Builtin;
  state.settings = std::move(settings);
  state.channels_base_url = effective_base_url(state.config, state.settings);
  rebuild_channel_list(state);
  load_channels_cache(state, cache_folder);
  return state;
}

ChannelDirMigration migrate_channel_dir(const LauncherState& state, const Places& places) {
  const fs::path install_dir = effective_install_dir(state.settings, places);
  const std::optional<tvcore::InstalledState> installed = tvcore::load_installed_state(install_dir);
  if (!installed) return MigrationNone{};
  const std::string& channel = installed->channel;
  const auto& config = state.config;
  // Only an installation of a configured channel other than the default, whose id has 1 to 32
  // characters and no invalid character, is considered for moving.
  if (channel == config.default_channel || std::ranges::find(config.channels, channel) == config.channels.end() ||
      channel.empty() || channel.size() > 32 || tvcore::has_invalid_id_char(channel))
    return MigrationNone{};

  const fs::path target = tvcore::channel_install_dir(install_dir, channel, config.default_channel);
  // Anything there, even a link to nothing, stays untouched.
  if (platform::entry_info(target)) return MigrationAdopted{channel};
  // While a game runs from the folder nothing is renamed; the result is Adopted.
  if (!tvcore::running_game_pids(install_dir).empty()) return MigrationAdopted{channel};
  // A failed rename also reports Adopted; only a successful one reports Moved with the new folder.
  if (platform::rename_path(install_dir, target)) return MigrationAdopted{channel};
  return MigrationMoved{channel, target};
}

namespace {

// Only backslash and double quote are escaped: a"b becomes "a\"b".
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string stored_install_dir_line(const Settings& settings) {
  // Nothing is printed unless a stored absolute folder has a fault to report.
  if (!settings.install_dir || !is_absolute_path(*settings.install_dir)) return {};
  const std::optional<std::string_view> fault = stored_install_dir_fault(*settings.install_dir);
  if (!fault) return {};
  // The path may hold a NUL or a line break: the line shows every control character escaped.
  std::string shown;
  for (const char c : debug_quoted(display_text(*settings.install_dir))) {
    // Bytes below 0x20 become two hex digits, so a line break 0x0A prints as \x0a and the message
    // stays on one line.
    if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[(c >> 4) & 0xF];
      shown += kHex[c & 0xF];
    } else {
      shown += c;
    }
  }
  return "install folder: ignoring the stored " + shown + " (" + std::string(*fault) +
         "); using the default install folder\n";
}

std::string migration_line(const ChannelDirMigration& migration) {
  if (const auto* moved = std::get_if<MigrationMoved>(&migration))
    return "channel folders: Moved { channel: " + debug_quoted(moved->channel) +
           ", to: " + debug_quoted(display_text(moved->to)) + " }\n";
  if (const auto* adopted = std::get_if<MigrationAdopted>(&migration))
    return "channel folders: Adopted { channel: " + debug_quoted(adopted->channel) + " }\n";
  // When there was no migration, nothing is printed.
  return {};
}

}  // namespace launcher
