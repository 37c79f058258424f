// save_settings: the user's choices from the settings dialog, checked against the state,
// written to "settings.json" and then put in force.
#include <string>
#include <string_view>

#include "launcher/commands.hpp"
#include "launcher/effective.hpp"
#include "platform/long_path.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/unicode.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The rejection while a check runs.
constexpr const char* kWaitForUpdateText = "aguarde a atualização terminar";

CommandResult<std::optional<std::string>> normalised_override(const std::optional<std::string>& input) {
  if (!input) return std::nullopt;
  std::string_view text = tvcore::trim_unicode(*input);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (auto joined = tvcore::url_join(text, "x"); !joined)
    return std::unexpected(CommandError::with_message(ErrorCode::Settings, joined.error().to_string()));
  return std::string(text);
}

}  // namespace

CommandResult<InfoSnapshot> save_settings(const CommandContext& ctx, const SettingsInput& input) {
  if (!ctx.app.update_lock.try_acquire())
    return std::unexpected(CommandError::with_message(ErrorCode::Busy, kWaitForUpdateText));
  auto state = ctx.app.state.lock();

  std::optional<std::string> channel = state->settings.channel;
  if (state->open_channels.size() >= 2) {
    if (!channel_offered(state->open_channels, input.channel))
      return std::unexpected(CommandError::with_message(ErrorCode::Settings, "canal indisponível"));
    channel = input.channel;
  }

  const fs::path folder = tvcore::path_from_utf8(tvcore::trim_unicode(input.install_dir));
  // Only the folder's own text passes unchecked, so that a folder chosen under older rules keeps
  // serving. Any other spelling is a new choice, even of the same folder: one character more or
  // less can name another folder, or none, to the engine, to the game or to Win32.
  if (folder.native() != effective_install_dir(state->settings, ctx.places).native()) {
    if (std::optional<std::string> reason = validate_install_dir(folder))
      return std::unexpected(CommandError::with_message(ErrorCode::Settings, std::move(*reason)));
  }

  auto base_url_override = normalised_override(input.base_url_override);
  if (!base_url_override) return std::unexpected(std::move(base_url_override.error()));

  std::optional<AfterPlay> after_play = input.after_play;
  if (!state->settings.after_play && input.after_play == AfterPlay::Close) after_play = std::nullopt;

  Settings next;
  next.version = 2;
  next.channel = std::move(channel);
  if (!platform::same_path(folder, default_install_dir(ctx.places))) next.install_dir = folder;
  next.base_url_override = std::move(*base_url_override);
  next.after_play = after_play;
  if (auto written = write_settings(settings_path(), next); !written)
    return std::unexpected(CommandError::with_message(ErrorCode::Io, std::move(written.error().text)));

  state->settings = std::move(next);
  return build_info_snapshot(*state, ctx.app.post_update, ctx.places);
}

}  // namespace launcher
