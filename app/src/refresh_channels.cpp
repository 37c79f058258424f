// refresh_channels: the signed channel list from the content server, applied when it is valid
// and not older than the list in use, kept as the verified cache, and the notice for a chosen
// channel that is no longer open.
#include <chrono>
#include <ostream>

#include "launcher/channel_cache.hpp"
#include "launcher/commands.hpp"
#include "launcher/effective.hpp"
#include "launcher/engine_build.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/url.hpp"

namespace launcher {

namespace {

struct FetchedList {
  tvcore::ChannelsConfig list;
  tvcore::SignedDocument document;
};

tvcore::Result<FetchedList> fetch_list(const tvcore::Engine& engine) {
  auto url = tvcore::url_join(engine.base_url, "launcher/channels.json");
  if (!url) return std::unexpected(std::move(url.error()));
  auto document = tvcore::fetch_signed(engine, *url);
  if (!document) return std::unexpected(std::move(document.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(document->bytes.data()), document->bytes.size());
  auto list = tvcore::validate_channels(bytes);
  if (!list) return std::unexpected(std::move(list.error()));
  return FetchedList{std::move(*list), std::move(*document)};
}

// The list, or none with the reason on standard error. The engine's stop carries the time limit,
// which ends the fetch wherever it waits, as the end of the task does.
std::optional<FetchedList> fetch_within_limit(const CommandContext& ctx, const tvcore::Engine& engine,
                                              const tvcore::Cancel& task_stop) {
  auto outcome = fetch_list(engine);
  if (outcome) return std::move(*outcome);
  if (task_stop.raised()) return std::nullopt;  // the application ends; nothing to tell
  if (engine.stop.raised()) ctx.diagnostic("channels.json not used: timeout");
  else ctx.diagnostic("channels.json not used: " + outcome.error().to_string());
  return std::nullopt;
}

bool is_older(const LauncherState& state, const tvcore::ChannelsConfig& list) {
  const auto& fresh = list.updated;
  const auto& current = state.channels_config.updated;
  return state.channels_source != ChannelsSource::Builtin && fresh && tvcore::is_utc_stamp(*fresh) && current &&
         tvcore::is_utc_stamp(*current) && *fresh < *current;
}

}  // namespace

CommandResult<RefreshResult> refresh_channels(const CommandContext& ctx, const tvcore::Cancel& stop) {
  const LauncherState snapshot = [&] {
    auto state = ctx.app.state.lock();
    return snapshot_state(*state);
  }();
  // The address the list is fetched from; the settings may name another one by the time it
  // arrives.
  const std::string fetched_from = effective_base_url(snapshot.config, snapshot.settings);
  std::optional<FetchedList> fetched;
  {
    // The time limit runs from here; building the engine takes no time worth counting.
    const tvcore::Cancel limit = stop.child(tvcore::Cancel::Clock::now() + ctx.waits.channels_fetch_limit);
    auto built = build_engine(snapshot, ctx.places, limit);
    if (!built) return std::unexpected(std::move(built.error()));
    tvcore::Engine engine = std::move(*built);
    engine.retry.base_delay = ctx.waits.channels_base_delay;
    engine.retry.max_retries = 1;
    fetched = fetch_within_limit(ctx, engine, stop);
  }
  const bool verified = fetched.has_value();

  std::optional<ChannelNotice> notice;
  InfoSnapshot info;
  if (!ctx.app.update_lock.try_acquire()) {
    auto state = ctx.app.state.lock();
    info = build_info_snapshot(*state, ctx.app.post_update, ctx.places);
  } else {
    auto state = ctx.app.state.lock();
    const std::optional<std::string> remembered = state->settings.channel;
    if (effective_base_url(state->config, state->settings) != state->channels_base_url)
      load_channels_cache(*state, cache_dir());
    // A list of the server that was in use when the fetch began is not the new server's: kept,
    // it would be cached under the new address and make that server's own lists look older.
    if (fetched && effective_base_url(state->config, state->settings) != fetched_from) {
      ctx.diagnostic("channels.json ignored: the base URL changed while it was fetched");
      fetched.reset();
    }

    const bool older = fetched && is_older(*state, fetched->list);
    if (fetched && !older) {
      state->channels_config = fetched->list;
      state->channels_source = ChannelsSource::Remote;
      state->channels_verified_at = tvcore::utc_now_stamp();
      rebuild_channel_list(*state);
    }

    const std::optional<std::string>& chosen = state->settings.channel;
    if (chosen && !channel_offered(state->open_channels, *chosen) && !state->open_channels.empty()) {
      ChannelNotice n;
      n.channel = *chosen;
      n.disabled = state->channels_source != ChannelsSource::Builtin;
      const tvcore::RemoteChannel* entry = tvcore::find_channel(state->channels_config.channels, *chosen);
      if (entry && !entry->enabled) n.message = tvcore::trimmed_opt(entry->message);
      if (n.disabled) state->settings.channel.reset();
      notice = std::move(n);
    }
    if (older) ctx.diagnostic("channels.json ignored: older than the verified state in use");

    if (fetched && !older) {
      if (auto cached =
              write_channels_cache(cache_dir(), effective_base_url(state->config, state->settings), fetched->document);
          !cached)
        ctx.diagnostic("caching channels.json failed: " + cached.error().to_string());
    }
    if (state->settings.channel != remembered) {
      if (auto saved = write_settings(settings_path(), state->settings); !saved)
        ctx.diagnostic("saving settings failed: " + saved.error().text);
    }
    info = build_info_snapshot(*state, ctx.app.post_update, ctx.places);
  }

  return RefreshResult{std::move(info), std::move(notice), verified};
}

}  // namespace launcher
