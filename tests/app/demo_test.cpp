// The demo's content as the launcher will meet it: published by publish_demo, served by the
// test content server, verified with the key of the demo's defaults file and installed by the
// engine, the installed tree equal to the published one; the channel list, the release document
// and the news readable as the launcher reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "content_server.hpp"
#include "launcher/config.hpp"
#include "publisher.hpp"
#include "signing.hpp"
#include "testdata.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/channels.hpp"
#include "hash.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/selfupdate.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/update.hpp"
#include "tvcore/url.hpp"

namespace fs = std::filesystem;

namespace {

// kDemo is the source folder that holds the demo's defaults file and signing seed, while kTools is
// the build folder where publish_demo and sample_client are built.
const fs::path kDemo = fs::path(TOLVAREN_SOURCE_DIR) / "tools" / "demo";
const fs::path kTools = fs::path(TOLVAREN_BUILD_DIR) / "tools";

// Wraps a path in single quotes so that std::system's shell reads it as one argument even when it
// holds spaces.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample client is passed both as the game client and as the launcher, so the release test
    // below can compare the release hash with that same file. The base URL is this fixture's
    // server, so the URLs the tool writes point back at it.
    const std::string command = quoted(kTools / "publish_demo") + " --out " + quoted(site()) + " --base-url " +
                                server_.base_url() + " --seed " + quoted(kDemo / "demo-only-signing-seed.txt") +
                                " --client " + quoted(kTools / "sample_client") + " --tree " + quoted(tree()) +
                                " --launcher " + quoted(kTools / "sample_client") + " --launcher-version 0.4.1";
    // A nonzero exit stops SetUp before anything is served, and the full command is printed with
    // the failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Each published file is served at its path relative to site() with a leading slash, so
    // live/manifest.json becomes /live/manifest.json.
    for (const auto& [path, bytes] : testsupport::read_tree(site())) server_.put("/" + path, bytes);

    const auto defaults =
        tvcore::json::read_document<launcher::Defaults>(testsupport::read_text_file(kDemo / "defaults.json"));
    ASSERT_TRUE(defaults) << defaults.error();
    config_ = *defaults;
    engine_ = publisher_.engine(root_.path() / "game");
    // The publisher's engine arrives with unused_signer_'s setup, and its keys are replaced here
    // by those of the demo's defaults file. A signature then verifies only if publish_demo signed
    // with the seed that pairs with that file.
    engine_.keys = launcher::parse_public_keys(config_.public_keys);
    ASSERT_EQ(engine_.keys.size(), 1u);
  }

  fs::path site() const { return root_.path() / "site"; }
  fs::path tree() const { return root_.path() / "tree"; }

  // A URL that fails to parse is wrapped as EngineError::other, so both kinds of failure come back
  // in the same Result.
  tvcore::Result<tvcore::SignedDocument> fetch(const std::string& path) const {
    auto url = tvcore::Url::parse(server_.url(path));
    if (!url) return std::unexpected(tvcore::EngineError::other(url.error()));
    return tvcore::fetch_signed(engine_, *url);
  }

  testsupport::TempDir root_;
  testsupport::ContentServer server_;
  testsupport::TestSigner unused_signer_;  // the engine's keys are the demo's, set above
  // server_ and unused_signer_ are declared before publisher_, so they are built before it is
  // constructed from them.
  testsupport::Publisher publisher_{server_, unused_signer_};
  launcher::Defaults config_;
  tvcore::Engine engine_;
};

}  // namespace

TEST_F(Demo, InstallsTheSignedSampleGame) {
  // The demo's configuration offers the channels that were published.
  EXPECT_EQ(config_.channels, (std::vector<std::string>{"live", "test"}));
  EXPECT_EQ(config_.default_channel, "live");

  auto document = fetch("/live/manifest.json");
  ASSERT_TRUE(document) << document.error().to_string();
  auto manifest = tvcore::parse_manifest(document->bytes, "live");
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->client.exe, "bin/sample-client");
  EXPECT_TRUE(manifest->bundle.has_value());
  std::size_t compressed = 0;
  // Counts the files that carry a compressed form; the demo must compress at least two of them.
  for (const auto& f : manifest->files) compressed += f.compressed.has_value();
  EXPECT_GE(compressed, 2u);

  auto summary = tvcore::run_update(engine_, *manifest, false, {});
  ASSERT_TRUE(summary) << summary.error().to_string();
  testsupport::TreeFiles installed = testsupport::read_tree(engine_.channel_dir);
  // Drops the engine's own working entries under .update/, so that only the game's files are
  // compared with the tree publish_demo was given.
  std::erase_if(installed, [](const auto& file) { return file.first.starts_with(".update/"); });
  EXPECT_EQ(installed, testsupport::read_tree(tree()));
  EXPECT_EQ(testsupport::read_text_file(engine_.channel_dir / "bin" / "sample-client"),
            testsupport::read_text_file(kTools / "sample_client"));

  auto test_manifest = fetch("/test/manifest.json");
  ASSERT_TRUE(test_manifest) << test_manifest.error().to_string();
  // The test channel only has to verify and parse; its contents are not checked.
  EXPECT_TRUE(tvcore::parse_manifest(test_manifest->bytes, "test"));
}

TEST_F(Demo, ChannelListReleaseAndNewsRead) {
  auto channels = fetch("/launcher/channels.json");
  ASSERT_TRUE(channels) << channels.error().to_string();
  auto list = tvcore::validate_channels(
      std::string_view(reinterpret_cast<const char*>(channels->bytes.data()), channels->bytes.size()));
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->channels.size(), 2u);
  EXPECT_TRUE(list->channels[0].enabled && list->channels[1].enabled);

  // fetch_launcher_release reads from engine_.base_url, so it is pointed at this server first.
  engine_.base_url = server_.base_url();
  auto release = tvcore::fetch_launcher_release(engine_);
  ASSERT_TRUE(release) << release.error().to_string();
  EXPECT_EQ(release->version, "0.4.1");
  // The hash must be that of sample_client, because that file was published as the launcher.
  EXPECT_EQ(release->sha256, tvcore::sha256_hex(testsupport::read_text_file(kTools / "sample_client")));

  // news.json is read from the published folder on disk, not through the server. nlohmann's parse
  // throws on text that is not JSON, which fails the test.
  const std::string news = testsupport::read_text_file(site() / "news.json");
  EXPECT_TRUE(nlohmann::json::parse(news).is_array());
}
