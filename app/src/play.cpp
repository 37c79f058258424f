// play: the installed game client of the effective channel started from its channel folder,
// with the channel's own game user folder, after which the launcher steps aside.
#include "launcher/play.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "launcher/commands.hpp"
#include "launcher/effective.hpp"
#include "launcher/path_text.hpp"
#include "platform/desktop.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/long_path.hpp"
#include "platform/spawn.hpp"
#include "tvcore/index.hpp"
#include "tvcore/paths.hpp"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr const char* kNoServerOpen = "nenhum servidor aberto no momento";
constexpr const char* kNotInstalled = "o jogo ainda não foi instalado";

bool is_ascii(const fs::path& path) {
  const auto& native = path.native();
  return std::all_of(native.begin(), native.end(), [](auto c) { return static_cast<unsigned>(c) < 0x80; });
}

// The installed client path or working folder inside the channel folder.
CommandResult<fs::path> inside_channel(const fs::path& channel_dir, std::string_view relative) {
  auto rel = tvcore::validate_rel_path(relative);
  if (!rel) return std::unexpected(command_error_from_engine(std::move(rel.error())));
  return channel_dir / *rel;
}

}  // namespace

std::optional<fs::path> channel_user_dir(std::string_view default_channel, std::string_view channel,
                                         const std::optional<fs::path>& roaming, const fs::path& product_dir) {
  if (channel == default_channel) return std::nullopt;
  return (roaming ? *roaming : product_dir) /
         tvcore::path_from_utf8(std::string(kProductName) + "-" + std::string(channel));
}

fs::path ascii_safe_path(const fs::path& folder, const fs::path& channel_dir,
                         const std::function<std::optional<fs::path>(const fs::path&)>& short_form) {
  if (is_ascii(folder)) return folder;
  if (std::optional<fs::path> short_path = short_form(folder); short_path && is_ascii(*short_path)) return *short_path;
  const fs::path standby = channel_dir / "userdata";
  if (is_ascii(standby) && !platform::make_directories(standby)) return standby;
  return folder;
}

CommandResult<void> play(const CommandContext& ctx) {
  const LauncherState snapshot = [&] {
    auto state = ctx.app.state.lock();
    return snapshot_state(*state);
  }();
  const std::string channel = effective_channel(snapshot);
  if (snapshot.open_channels.empty() || !channel_offered(snapshot.open_channels, channel))
    return std::unexpected(CommandError::with_message(ErrorCode::Closed, kNoServerOpen));

  // A relative product folder (LOCALAPPDATA relative) gives a relative channel folder. The
  // client is started in the channel folder, and a relative client path would then be looked
  // up from there on POSIX systems, which names another file: the folder is made absolute
  // against the launcher's own working folder first, where the installation really is. The
  // platform does it by the rule of all its calls, so that a "\\?\" or a network folder is the
  // one that the engine installed into.
  auto absolute_dir = platform::absolute_path(effective_channel_dir(snapshot, ctx.places));
  if (!absolute_dir) return io_error(absolute_dir.error());
  const fs::path channel_dir = std::move(*absolute_dir);
  const std::optional<tvcore::InstalledState> installed = tvcore::load_installed_state(channel_dir);
  if (!installed || installed->channel != channel)
    return std::unexpected(CommandError::with_message(ErrorCode::NotInstalled, kNotInstalled));

  auto exe = inside_channel(channel_dir, installed->client.exe);
  if (!exe) return std::unexpected(std::move(exe.error()));
  fs::path working_dir = channel_dir;
  if (installed->client.working_dir != ".") {
    auto dir = inside_channel(channel_dir, installed->client.working_dir);
    if (!dir) return std::unexpected(std::move(dir.error()));
    working_dir = std::move(*dir);
  }
  if (const auto kind = platform::followed_kind(*exe); !kind || *kind != platform::FileKind::File)
    return std::unexpected(CommandError::with_message(ErrorCode::NotInstalled, display_text(*exe) + " não encontrado"));
  // The engine installs past the classic length limit, the system starts no game there; a folder
  // chosen now is refused before that, one chosen earlier is caught here.
  if (too_deep_to_start(*exe, working_dir))
    return std::unexpected(CommandError::with_message(ErrorCode::Launch, std::string(kDeepGameText)));

  std::vector<std::string> args;
  // Where APPDATA is unset, Linux keeps the game user folders in the user's data folder (none
  // on Windows, which falls back to the product folder).
  const std::optional<fs::path> roaming = platform::environment_path("APPDATA").or_else(platform::user_data_dir);
  std::optional<fs::path> user_dir =
      channel_user_dir(snapshot.config.default_channel, effective_channel(snapshot), roaming, ctx.places.app_data_dir);
  if (user_dir) {
    // The client runs in the channel folder: a relative user folder would mean another one there.
    auto absolute_user_dir = platform::absolute_path(*user_dir);
    if (!absolute_user_dir) return io_error(absolute_user_dir.error());
    user_dir = std::move(*absolute_user_dir);
    if (auto made = io_error(platform::make_directories(*user_dir)); !made) return made;
    // The client gets the folder in the form in which programs get paths.
    const fs::path user_path = ascii_safe_path(*user_dir, channel_dir, platform::short_path);
    args.push_back("--user-dir=" + display_text(platform::classic_path(user_path)));
  }
  args.insert(args.end(), installed->client.args.begin(), installed->client.args.end());

  std::error_code start = platform::make_startable(*exe);
  if (!start) start = platform::start_process(*exe, args, {.working_dir = working_dir, .no_window = false});
  if (auto started = launch_error(start); !started) return started;

  if (snapshot.settings.after_play == AfterPlay::Minimize) {
    (void)ctx.shell->minimize_window("main");
  } else {
    ctx.shell->exit(0);
  }
  return {};
}

}  // namespace launcher
