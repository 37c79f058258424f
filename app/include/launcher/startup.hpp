// What the start-up prepares before the shell takes the main thread: the post-update flag, the
// launcher state with its channel list, and the move of an installation that lies in the wrong
// channel folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "launcher/state.hpp"

namespace launcher {

// True when one argument is exactly "--post-update".
bool has_post_update_flag(std::span<const std::string> args) noexcept;

// The state of a start: the built-in channel list for the effective base URL, then the verified
// cache in `cache_folder` in its place when it is valid for that URL.
LauncherState initial_state(Defaults config, Settings settings, const std::filesystem::path& cache_folder);

// One diagnostic line, with its line break, when the settings hold an absolute install folder that
// cannot be used as it stands (stored_install_dir_fault) and the default one serves instead;
// empty otherwise.
std::string stored_install_dir_line(const Settings& settings);

// The result of the channel-folder migration.
struct MigrationNone {};
struct MigrationMoved {
  std::string channel;
  std::filesystem::path to;
};
struct MigrationAdopted {
  std::string channel;
};
using ChannelDirMigration = std::variant<MigrationNone, MigrationMoved, MigrationAdopted>;

// An installation of a configured, non-default channel found in the install folder is moved to
// that channel's own folder by one rename, unless something is there already or a game runs from
// it (then it is adopted where it is).
ChannelDirMigration migrate_channel_dir(const LauncherState& state, const Places& places);

// "channel folders: Moved { channel: \"test\", to: \"...\" }" and a line break; empty for none.
std::string migration_line(const ChannelDirMigration& migration);

}  // namespace launcher
