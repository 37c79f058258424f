// build_engine: the per-command engine and its HTTP client.
#include "launcher/engine_build.hpp"

#include "launcher/effective.hpp"
#include "tvcore/fetch.hpp"
#include "tvcore/http.hpp"

namespace launcher {

// The same text is given to the engine and to its HTTP client.
std::string user_agent() { return "TolvarenLauncher/" + std::string(kLauncherVersion); }

CommandResult<tvcore::Engine> build_engine(const LauncherState& snapshot, const Places& places,
                                           const tvcore::Cancel& stop) {
  // The keys are checked first: when no configured text parses, the command fails with a Config
  // error before any client is created.
  std::vector<tvcore::PublicKey> keys = parse_public_keys(snapshot.config.public_keys);
  if (keys.empty())
    return std::unexpected(CommandError::with_message(ErrorCode::Config, "nenhuma chave pública válida embutida"));

  tvcore::Engine engine;
  engine.base_url = effective_base_url(snapshot.config, snapshot.settings);
  engine.channel = effective_channel(snapshot);
  engine.channel_dir = effective_channel_dir(snapshot, places);
  engine.keys = std::move(keys);
  engine.user_agent = user_agent();

  tvcore::HttpClientConfig client_config;
  client_config.user_agent = engine.user_agent;
  // The server has 15 seconds to accept the connection and 60 seconds for a read.
  client_config.connect_timeout = std::chrono::seconds(15);
  client_config.read_timeout = std::chrono::seconds(60);
  auto client = tvcore::HttpClient::create(std::move(client_config));
  if (!client)
    return std::unexpected(command_error_from_engine(tvcore::engine_error_from_http(std::move(client.error()))));

  engine.http = std::move(*client);
  // get_news replaces this base delay when the command context sets a news delay.
  engine.retry = tvcore::RetryPolicy{std::chrono::seconds(1), 4};
  engine.parallel_downloads = 4;
  engine.stop = stop;
  // engine.cancel is derived from stop as its child, while stop itself is kept in engine.stop.
  engine.cancel = stop.child();
  return engine;
}

}  // namespace launcher
