// get_news: the operator's unsigned news document, or the last good copy of it when the
// server cannot be reached.
#include <simdjson.h>

#include <cstdint>
#include <span>
#include <string>

#include "file_bytes.hpp"
#include "launcher/commands.hpp"
#include "launcher/engine_build.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "tvcore/fetch.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// News is the one document that comes unsigned, and the page shows a pane's worth of it: a body
// past this is no news feed. The fetch stops reading there and fails, so nothing of it is cached.
constexpr std::uint64_t kNewsLimit = 1024 * 1024;

// Through a temporary file: a write cut short, or another launcher's at the same moment, must
// not cost the last good copy, which is what the next offline call answers.
void write_cache(const fs::path& file, std::string_view body) {
  (void)platform::make_directories(file.parent_path());
  (void)platform::replace_file(file, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

}  // namespace

CommandResult<NewsResult> get_news(const CommandContext& ctx, const tvcore::Cancel& stop) {
  const LauncherState snapshot = [&] {
    auto state = ctx.app.state.lock();
    return snapshot_state(*state);
  }();
  const fs::path cache = cache_dir() / "news.json";
  auto engine = build_engine(snapshot, ctx.places, stop);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (ctx.waits.news_base_delay) engine->retry.base_delay = *ctx.waits.news_base_delay;

  tvcore::Result<std::vector<std::uint8_t>> body = [&]() -> tvcore::Result<std::vector<std::uint8_t>> {
    auto url = tvcore::url_join(engine->base_url, "news.json");
    if (!url) return std::unexpected(std::move(url.error()));
    return tvcore::fetch_bytes(engine->http_client(), engine->retry, *url, engine->stop, kNewsLimit);
  }();

  simdjson::dom::parser parser;
  tvcore::json::Value root;
  if (body) {
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (auto parsed = tvcore::json::parse_document(parser, text, root); !parsed)
      return std::unexpected(
          CommandError::with_message(ErrorCode::Json, "news.json inválido: " + parsed.error().text()));
    if (root.is_array()) write_cache(cache, text);
    return NewsResult{std::string(text), false};
  }

  std::optional<std::string> cached = detail::read_file_bytes(cache);
  if (!cached || !tvcore::json::parse_document(parser, *cached, root))
    return std::unexpected(command_error_from_engine(std::move(body.error())));
  return NewsResult{std::move(*cached), true};
}

}  // namespace launcher
