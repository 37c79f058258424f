// check_update: one check at a time brings the installation of the effective channel up to
// date, after offering the launcher's own update; it answers how it ended.
#include <ostream>
#include <string>

#include "launcher/commands.hpp"
#include "launcher/effective.hpp"
#include "launcher/engine_build.hpp"
#include "launcher/path_text.hpp"
#include "tvcore/index.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/selfupdate.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/update.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The rejection of a second check.
constexpr const char* kCheckRunningText = "uma verificação já está em andamento";

// Offers the launcher's own update. The new version when the engine has swapped it in, started
// the successor and requested the exit; else none, with any failure reported on standard error,
// and the check goes on.
std::optional<std::string> self_update(const CommandContext& ctx, const tvcore::Engine& engine) {
  auto release = tvcore::fetch_launcher_release(engine);
  // A cancelled check answers as cancelled; its abandoned fetch is no failure worth a line.
  if (engine.cancel.raised()) return std::nullopt;
  if (!release) {
    ctx.diagnostic("launcher release check failed: " + release.error().to_string());
    return std::nullopt;
  }
  if (!tvcore::is_newer_launcher(release->version)) return std::nullopt;
  ctx.shell->emit("launcher-update", launcher_update_payload(release->version));
  const tvcore::LauncherHost host{
      .progress = progress_sink(ctx.shell),
      .request_exit = [shell = ctx.shell] { shell->exit(0); },
  };
  auto applied = ctx.running_exe ? tvcore::apply_launcher_update(engine, host, *release, *ctx.running_exe)
                                 : tvcore::apply_launcher_update(engine, host, *release);
  if (engine.cancel.raised() && !applied) return std::nullopt;
  if (!applied) {
    ctx.diagnostic("self-update failed: " + applied.error().to_string());
    return std::nullopt;
  }
  return release->version;
}

}  // namespace

CommandResult<CheckResult> check_update(const CommandContext& ctx, bool repair, const tvcore::Cancel& stop) {
  std::optional<UpdateLock::Permit> permit = ctx.app.update_lock.try_acquire();
  if (!permit) return std::unexpected(CommandError::with_message(ErrorCode::Busy, kCheckRunningText));

  const LauncherState snapshot = [&] {
    auto state = ctx.app.state.lock();
    return snapshot_state(*state);
  }();
  const std::string channel = effective_channel(snapshot);
  {
    const fs::path dir = effective_channel_dir(snapshot, ctx.places);
    // Another channel's folder lies beside the folder in use, wherever that one is, and is checked
    // as one; the default channel's is that folder itself, which only has to be one the game can
    // be started from, so that no game is installed where it cannot run.
    const std::optional<std::string> reason = channel != snapshot.config.default_channel
                                                  ? validate_install_dir(dir, FolderOrigin::InUse)
                                                  : install_dir_form_refusal(dir, FolderOrigin::InUse);
    if (reason)
      return std::unexpected(CommandError::with_message(
          ErrorCode::Settings,
          "A pasta do canal " + channel + " (" + display_text(dir) + ") não pode ser usada: " + *reason));
  }

  // The user's cancel and the task's stop (the application's end) each end every fetch and wait
  // of the check at once, the release check and the manifest included: a cancel is never lost.
  auto built = build_engine(snapshot, ctx.places, stop);
  if (!built) return std::unexpected(std::move(built.error()));
  const tvcore::Engine engine = std::move(*built);
  ctx.app.cancel.store(engine.cancel);

  const tvcore::ProgressCallback sink = progress_sink(ctx.shell);
  emit_progress(*ctx.shell, tvcore::ProgressEvent::checking());

  auto fail = [&](tvcore::EngineError error) -> CommandResult<CheckResult> {
    sink(tvcore::ProgressEvent::error());
    return std::unexpected(command_error_from_engine(std::move(error)));
  };

  if (std::optional<std::string> successor = self_update(ctx, engine))
    return CheckResult{.status = CheckResult::Status::Restarting, .version = std::move(successor)};
  if (engine.cancel.raised()) return fail(tvcore::EngineError::cancelled());

  if (snapshot.open_channels.empty() || !channel_offered(snapshot.open_channels, channel)) {
    sink(tvcore::ProgressEvent::done());
    return CheckResult{.status = CheckResult::Status::Closed,
                       .message = tvcore::trimmed_opt(snapshot.channels_config.message)};
  }

  tvcore::Result<tvcore::Manifest> manifest = [&]() -> tvcore::Result<tvcore::Manifest> {
    auto url = tvcore::url_join(engine.base_url, engine.channel + "/manifest.json");
    if (!url) return std::unexpected(std::move(url.error()));
    auto document = tvcore::fetch_signed(engine, *url);
    if (!document) return std::unexpected(std::move(document.error()));
    return tvcore::parse_manifest(std::span<const std::uint8_t>(document->bytes), engine.channel);
  }();
  if (engine.cancel.raised()) return fail(tvcore::EngineError::cancelled());
  if (!manifest) {
    const tvcore::ErrorKind kind = manifest.error().kind();
    if (kind == tvcore::ErrorKind::Io || kind == tvcore::ErrorKind::Http) {
      const std::optional<tvcore::InstalledState> installed = tvcore::load_installed_state(engine.channel_dir);
      if (installed && installed->channel == channel) {
        sink(tvcore::ProgressEvent::done());
        return CheckResult{.status = CheckResult::Status::Offline,
                           .version = installed->version,
                           .message = manifest.error().to_string()};
      }
    }
    return fail(std::move(manifest.error()));
  }

  auto summary = tvcore::run_update(engine, *manifest, repair, sink, ctx.err());
  if (!summary) return fail(std::move(summary.error()));
  return CheckResult{.status = CheckResult::Status::Ready,
                     .version = summary->version,
                     .downloaded_files = summary->downloaded_files,
                     .deleted_files = summary->deleted_files};
}

}  // namespace launcher
