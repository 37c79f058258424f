// The commands that the page calls. Each answers its typed result (nothing where the page
// gets null) or a CommandError; the dispatcher writes either for the page (dispatch.cpp holds
// the table of names, wire.hpp the records). The main-thread commands return at once;
// check_update, get_news and refresh_channels do network work and run as tasks, with the task's
// stop, through which the end of the application ends their transfers and waits at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app_handle.hpp"
#include "launcher/command_error.hpp"
#include "launcher/config.hpp"
#include "launcher/info_snapshot.hpp"
#include "launcher/settings.hpp"
#include "launcher/state.hpp"
#include "launcher/wire.hpp"
#include "tvcore/cancel.hpp"

namespace launcher {

// The waits of the network tasks. The defaults are the system's own; tests shorten them, so that
// a case that goes through every retry or the whole time limit does not wait them out for real.
struct NetworkWaits {
  // The back-off before the first retry of get_news, which the later ones double; none keeps
  // the engine's own.
  std::optional<std::chrono::milliseconds> news_base_delay;
  // The same for refresh_channels, and the time limit of its fetch.
  std::chrono::milliseconds channels_base_delay{500};
  std::chrono::milliseconds channels_fetch_limit{10'000};
};

// What every command works with. The defaults are the system's own; tests put in their own
// folders, streams, executable and waits.
struct CommandContext {
  AppState& app;
  std::shared_ptr<AppHandle> shell;
  // Where the diagnostic lines go, one whole line per write.
  std::ostream* diagnostics = nullptr;  // standard error when none
  Places places;                        // filled once by the start-up
  // The executable a self-update replaces; the running one when none.
  std::optional<std::filesystem::path> running_exe;
  NetworkWaits waits = {};

  std::ostream& err() const;
  // One line on err(), its line break added, in one write.
  void diagnostic(std::string line) const;
};

// ---- main thread ----
[[nodiscard]] CommandResult<InfoSnapshot> get_info(const CommandContext& ctx);
[[nodiscard]] CommandResult<void> cancel_update(const CommandContext& ctx);
// True when no game client runs from the channel folder any more.
[[nodiscard]] CommandResult<bool> close_game(const CommandContext& ctx);
[[nodiscard]] CommandResult<void> play(const CommandContext& ctx);
[[nodiscard]] CommandResult<void> open_link(std::string_view url);
[[nodiscard]] CommandResult<InfoSnapshot> save_settings(const CommandContext& ctx, const SettingsInput& input);
[[nodiscard]] CommandResult<void> open_install_dir(const CommandContext& ctx);

// ---- tasks ----
[[nodiscard]] CommandResult<CheckResult> check_update(const CommandContext& ctx, bool repair,
                                                      const tvcore::Cancel& stop);
[[nodiscard]] CommandResult<NewsResult> get_news(const CommandContext& ctx, const tvcore::Cancel& stop);
[[nodiscard]] CommandResult<RefreshResult> refresh_channels(const CommandContext& ctx, const tvcore::Cancel& stop);

}  // namespace launcher
