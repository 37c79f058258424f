// The commands that run to their end on the main thread, but for play (play.cpp) and
// save_settings (save_settings.cpp): the state summary, the cancel, ending a running game, and
// the folder and link openers.
#include <iostream>
#include <system_error>
#include <vector>

#include "launcher/commands.hpp"
#include "launcher/effective.hpp"
#include "platform/desktop.hpp"
#include "platform/entry.hpp"
#include "tvcore/game.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;

namespace launcher {

// Diagnostics go to the context's stream when one is set, otherwise to standard error.
std::ostream& CommandContext::err() const { return diagnostics ? *diagnostics : std::cerr; }

// The line break is added to the text first and the stream is flushed, so each diagnostic is
// written as one piece.
void CommandContext::diagnostic(std::string line) const {
  line += '\n';
  err() << line << std::flush;
}

namespace {

// The state lock is held only while the folder is worked out; the returned path is a copy used
// after the lock is released.
fs::path channel_dir_now(const CommandContext& ctx) {
  auto state = ctx.app.state.lock();
  return effective_channel_dir(*state, ctx.places);
}

}  // namespace

CommandResult<InfoSnapshot> get_info(const CommandContext& ctx) {
  auto state = ctx.app.state.lock();
  return build_info_snapshot(*state, ctx.app.post_update, ctx.places);
}

CommandResult<void> cancel_update(const CommandContext& ctx) {
  ctx.app.cancel.cancel();
  return {};
}

// True when no game runs; otherwise the result of ending the processes found.
CommandResult<bool> close_game(const CommandContext& ctx) {
  const std::vector<tvcore::ProcessId> pids = tvcore::running_game_pids(channel_dir_now(ctx));
  return pids.empty() || tvcore::kill_game(pids);
}

CommandResult<void> open_install_dir(const CommandContext& ctx) {
  const fs::path dir = channel_dir_now(ctx);
  // The folder is created first, so there is one to open even before any install.
  if (auto made = io_error(platform::make_directories(dir)); !made) return made;
  return io_error(platform::open_folder(dir));
}

CommandResult<void> open_link(std::string_view text) {
  auto url = tvcore::Url::parse(text);
  if (!url) return std::unexpected(CommandError::with_message(ErrorCode::Url, std::move(url.error())));
  // Only http and https links are opened; any other scheme is refused.
  if (url->scheme() != "http" && url->scheme() != "https")
    return std::unexpected(CommandError::with_message(ErrorCode::Url, "apenas links http(s)"));
  return io_error(platform::open_url(url->href()));
}

}  // namespace launcher
