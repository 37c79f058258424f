// The engine a network command works with, and the client it carries.
#include <gtest/gtest.h>

#include "content_server.hpp"
#include "launcher/engine_build.hpp"
#include "launcher/effective.hpp"
#include "signing.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/fetch.hpp"
#include "tvcore/url.hpp"
#include "tolvaren_version.h"

namespace {

class BuildEngine : public ::testing::Test {
 protected:
  // Every test starts from the built-in defaults with a single key, from signer_, and an install
  // folder under the temporary root.
  BuildEngine() {
    places_.exe_dir = root_.path() / "bin";
    places_.app_data_dir = root_.path() / "data";
    state_.config = launcher::builtin_defaults();
    state_.config.public_keys = {signer_.public_key_base64()};
    state_.settings.install_dir = (root_.path() / "game").string();
  }

  testsupport::TempDir root_;
  testsupport::TestSigner signer_;
  launcher::Places places_;
  launcher::LauncherState state_;
  // stop_ stands for the command's stop; FieldsOfANewEngine raises it to show that it reaches each
  // engine's cancel.
  const tvcore::Cancel stop_;
};

}  // namespace

TEST_F(BuildEngine, FieldsOfANewEngine) {
  auto engine = launcher::build_engine(state_, places_, stop_);
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ(engine->base_url, state_.config.base_url);
  EXPECT_EQ(engine->channel, launcher::effective_channel(state_));
  EXPECT_EQ(engine->channel_dir, launcher::effective_channel_dir(state_, places_));
  EXPECT_EQ(engine->user_agent, "TolvarenLauncher/" TOLVAREN_VERSION);
  // These values are fixed by build_engine: 4 parallel downloads, and retries starting at 1 s with
  // at most 4 retries.
  EXPECT_EQ(engine->parallel_downloads, 4u);
  EXPECT_EQ(engine->retry.base_delay, std::chrono::seconds(1));
  EXPECT_EQ(engine->retry.max_retries, 4u);
  EXPECT_NE(engine->http, nullptr);
  EXPECT_EQ(engine->stop, stop_);
  EXPECT_FALSE(engine->cancel.raised());
  ASSERT_EQ(engine->keys.size(), 1u);

  // Every engine has a cancel of its own, below the command's stop.
  auto other = launcher::build_engine(state_, places_, stop_);
  ASSERT_TRUE(other);
  EXPECT_NE(other->cancel, engine->cancel);
  engine->cancel.raise();
  EXPECT_FALSE(other->cancel.raised());
  EXPECT_FALSE(stop_.raised());
  stop_.raise();
  EXPECT_TRUE(other->cancel.raised());
}

TEST_F(BuildEngine, KeysAndBaseUrlOverride) {
  const testsupport::TestSigner second;
  const std::string valid = signer_.public_key_base64();
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    // A key that fails to decode, or decodes to the wrong length, is skipped. The build fails only
    // when no usable key is left, as the invalid-then-valid case shows.
    std::size_t usable;  // 0: the build fails with "config"
  };
  const Case cases[] = {
      {"no keys", {}, 0},
      {"text that is no base64", {"abc"}, 0},
      {"31 bytes", {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}, 0},
      {"invalid then valid", {"abc", valid}, 1},
      {"surrounded by white space", {"  " + valid + "\n"}, 1},
      {"two valid keys", {valid, second.public_key_base64()}, 2},
  };
  for (const auto& c : cases) {
    state_.config.public_keys = c.keys;
    auto engine = launcher::build_engine(state_, places_, stop_);
    if (c.usable == 0) {
      ASSERT_FALSE(engine) << c.name;
      EXPECT_EQ(engine.error(), launcher::CommandError::with_message(launcher::ErrorCode::Config,
                                                                     "nenhuma chave pública válida embutida"));
    } else {
      ASSERT_TRUE(engine) << c.name;
      EXPECT_EQ(engine->keys.size(), c.usable) << c.name;
    }
  }

  state_.config.public_keys = {valid};
  // An override made only of white space counts as none, so the config's base URL is kept. A
  // non-blank override is used exactly as given.
  state_.settings.base_url_override = "   ";
  EXPECT_EQ(launcher::build_engine(state_, places_, stop_)->base_url, state_.config.base_url);
  state_.settings.base_url_override = "http://127.0.0.1:1/cdn";
  EXPECT_EQ(launcher::build_engine(state_, places_, stop_)->base_url, "http://127.0.0.1:1/cdn");
}

TEST_F(BuildEngine, RequestsCarryTheUserAgent) {
  testsupport::ContentServer server;
  server.put("/news.json", std::string_view("[]"));
  auto engine = launcher::build_engine(state_, places_, stop_);
  ASSERT_TRUE(engine);
  auto url = tvcore::Url::parse(server.url("/news.json"));
  ASSERT_TRUE(url);
  // The request goes through the engine's client, retry settings and stop, the same path a network
  // command uses.
  ASSERT_TRUE(tvcore::fetch_bytes(engine->http_client(), engine->retry, *url, engine->stop));
  const auto requests = server.requests("/news.json");
  ASSERT_EQ(requests.size(), 1u);
  // The server records each request, so the header can be checked on the single request it saw.
  EXPECT_EQ(requests[0].header("user-agent"), "TolvarenLauncher/" TOLVAREN_VERSION);
}
