// refresh_channels: the fetch within its limit, the older-list rule, the notice for a chosen
// channel that closed, the cache and settings writes, and the check that blocks applying.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "launcher/settings.hpp"
#include "tolvaren_version.h"

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::utf8;
using tvcore::RemoteChannel;

namespace {

// Fixture for refresh_channels, with the configured initial channel list set to just "test".
class Refresh : public testsupport::CommandTest {
 public:
  Refresh() { config.initial_channels = std::vector<std::string>{"test"}; }

  fs::path cache_file() const { return cache_folder() / "channels-cache.json"; }
  // On failure the expectation records the raw answer and a null json comes back. A following at()
  // on it throws, which fails the test instead of reading a missing member.
  nlohmann::json refresh() {
    const Outcome outcome = call("refresh_channels");
    EXPECT_TRUE(outcome.ok()) << outcome.json;
    return outcome.ok() ? outcome.value() : nlohmann::json();
  }
  // Both channels open and neither carries a message.
  static std::vector<RemoteChannel> both_open() {
    return {{"live", "Live", true, std::nullopt}, {"test", "Teste", true, std::nullopt}};
  }
};

TEST_F(Refresh, AVerifiedListIsAppliedAndCached) {
  const std::string doc = channels_document(both_open(), "2026-05-01T10:00:00Z");
  serve_channels(doc);
  start();
  const Outcome outcome = call("refresh_channels");
  ASSERT_TRUE(outcome.ok());
  // The key order is checked as text, not parsed: launcherVersion comes first, and notice and
  // verified end the answer.
  EXPECT_TRUE(outcome.json.starts_with(R"({"info":{"launcherVersion":")" TOLVAREN_VERSION R"(",)")) << outcome.json;
  EXPECT_TRUE(outcome.json.ends_with(R"(},"notice":null,"verified":true})")) << outcome.json;
  const auto info = outcome.value().at("info");
  EXPECT_EQ(info.at("channelsSource"), "remote");
  EXPECT_EQ(info.at("channel"), "live");

  // The cache stores the base address, the exact body and its signature, which is what a later
  // start needs to take it as verified.
  const auto cached = nlohmann::json::parse(read_file(cache_file()));
  EXPECT_EQ(cached.at("baseUrl"), server.base_url());
  EXPECT_EQ(cached.at("body"), doc);
  EXPECT_EQ(cached.at("sig"), signer.sign_base64(doc));
  // No .tmp sibling of the cache file is left behind after the write.
  EXPECT_FALSE(fs::exists(cache_file().string() + ".tmp"));
  EXPECT_EQ(diagnostics.text(), "");

  // A later start takes the cached list as verified.
  start();
  EXPECT_EQ(call("get_info").value().at("channelsSource"), "cache");
}

// Each case first applies a stamped list, then serves a renamed list with the case's stamp. Only a
// strictly older valid stamp is ignored; an equal, missing or unparsable stamp is applied.
TEST_F(Refresh, OlderListsAreIgnored) {
  const struct {
    const char* name;
    std::optional<std::string> updated;
    bool applied;
  } cases[] = {
      {"a month older", "2026-04-01T10:00:00Z", false},
      {"the same stamp", "2026-05-01T10:00:00Z", true},
      {"no stamp", std::nullopt, true},
      {"not a stamp", "yesterday", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass starts without the previous pass's cache or verified state.
    fs::remove_all(cache_folder());
    serve_channels(channels_document(both_open(), "2026-05-01T10:00:00Z"));
    start();
    ASSERT_EQ(refresh().at("verified"), true);
    const std::string first_cache = read_file(cache_file());
    // Cleared so that only the second refresh's diagnostics are compared.
    diagnostics.clear();

    serve_channels(channels_document({{"live", "Live renamed", true, std::nullopt}}, c.updated));
    const auto result = refresh();
    EXPECT_EQ(result.at("verified"), true);
    const auto channels = result.at("info").at("channels");
    EXPECT_EQ(channels.at(0).at("name"), c.applied ? "Live renamed" : "Live");
    EXPECT_EQ(diagnostics.text(), c.applied ? "" : "channels.json ignored: older than the verified state in use\n");
    // The cache file changes exactly when the newer list is applied.
    EXPECT_EQ(read_file(cache_file()) != first_cache, c.applied);
  }
}

// The closing message "  em manutenção " comes back trimmed. The stored choice is cleared from the
// settings file, and the current channel falls back to "live".
TEST_F(Refresh, AChosenChannelThatClosedIsNoticed) {
  // A verified list closes "test", which the user chose, with a message in blanks.
  serve_channels(
      channels_document({{"live", "Live", true, std::nullopt}, {"test", "Teste", false, "  em manutenção "}}));
  // The settings are written to disk first, so reading them back afterwards shows that the command
  // removed the stored channel.
  launcher::Settings settings = settings_in(install_dir());
  settings.channel = "test";
  ASSERT_TRUE(launcher::write_settings(settings_file(), settings));
  start(settings);
  const Outcome outcome = call("refresh_channels");
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  // The page reads the notice's keys in this order.
  EXPECT_TRUE(outcome.json.ends_with(
      R"(},"notice":{"channel":"test","disabled":true,"message":"em manutenção"},"verified":true})"))
      << outcome.json;
  const auto result = outcome.value();
  EXPECT_EQ(result.at("info").at("channel"), "live");
  EXPECT_EQ(launcher::load_settings(settings_file()).channel, std::nullopt);
}

// With nothing served, both halves get a 404. The unverified list yields a notice with disabled
// false and no message, and no settings file is written. The prefix check passes whichever half
// failed, since the signature's address begins with the list's.
TEST_F(Refresh, TheBuiltinListNoticesWithoutClearing) {
  // Nothing can be fetched: the built-in list opens only "test" and the user chose "live".
  launcher::Settings settings = settings_in(install_dir());
  settings.channel = "live";
  start(settings);
  const auto result = refresh();
  EXPECT_EQ(result.at("verified"), false);
  EXPECT_EQ(result.at("notice"), (nlohmann::json{{"channel", "live"}, {"disabled", false}, {"message", nullptr}}));
  EXPECT_EQ(result.at("info").at("channel"), "test");
  // Either half of the signed pair may fail first.
  EXPECT_TRUE(diagnostics.text().starts_with("channels.json not used: HTTP error: 404 Not Found for " +
                                             server.url("/launcher/channels.json")))
      << diagnostics.text();
  EXPECT_FALSE(fs::exists(settings_file()));
}

// When every channel is closed, there is no notice and closed is reported. The stored "test"
// choice remains but goes unused.
TEST_F(Refresh, NoOpenChannelMeansNoNotice) {
  serve_channels(channels_document({{"live", "Live", false, std::nullopt}, {"test", "Teste", false, std::nullopt}}));
  launcher::Settings settings = settings_in(install_dir());
  settings.channel = "test";
  start(settings);
  const auto result = refresh();
  EXPECT_EQ(result.at("notice"), nullptr);
  EXPECT_EQ(result.at("info").at("closed"), true);
  EXPECT_EQ(call("get_info").value().at("channel"), "live");  // the stored choice stays, unused
}

// Holding the update lock's permit stands in for a running check. The refresh still verifies the
// list but applies nothing and writes no cache. Once the permit is released, the next refresh
// applies the list.
TEST_F(Refresh, NothingIsAppliedWhileACheckRuns) {
  serve_channels(channels_document(both_open()));
  start();
  {
    // The permit is released at the end of this block.
    auto permit = app->update_lock.try_acquire();
    const auto result = refresh();
    EXPECT_EQ(result.at("verified"), true);
    EXPECT_EQ(result.at("notice"), nullptr);
    EXPECT_EQ(result.at("info").at("channelsSource"), "builtin");
    EXPECT_FALSE(fs::exists(cache_file()));
  }
  EXPECT_EQ(refresh().at("info").at("channelsSource"), "remote");
}

// The new override points at /mirror, where nothing is served. The cache kept for the old address
// is not reused, so the built-in list is in force.
TEST_F(Refresh, AChangedOverrideReloadsTheCache) {
  serve_channels(channels_document(both_open()));
  start();
  ASSERT_EQ(refresh().at("info").at("channelsSource"), "remote");
  // The override now names another server, which has no list and no cache: the built-in list.
  const Outcome saved = call("save_settings", nlohmann::json{{"input",
                                                              {{"channel", "live"},
                                                               {"installDir", utf8(install_dir())},
                                                               {"afterPlay", "close"},
                                                               {"baseUrlOverride", server.url("/mirror")}}}}
                                                  .dump());
  ASSERT_TRUE(saved.ok()) << saved.json;
  const auto result = refresh();
  EXPECT_EQ(result.at("verified"), false);
  EXPECT_EQ(result.at("info").at("channelsSource"), "builtin");
}

// The base address changes while a refresh is fetching: the list of the old server is neither
// applied nor cached under the new address, so the new server's own list counts afterwards,
// also after a restart.
TEST_F(Refresh, AListFromAServerNoLongerInUseIsDropped) {
  // The third argument comes back as closedMessage, which marks whose list is in force.
  const std::string old_doc = channels_document(both_open(), "2026-06-01T10:00:00Z", "old server");
  serve_channels(old_doc);
  const std::string mirror_doc = channels_document(both_open(), "2026-05-01T10:00:00Z", "mirror");
  server.put("/mirror/launcher/channels.json", mirror_doc);
  server.put("/mirror/launcher/channels.json.sig", signer.sign_base64(mirror_doc));
  // Stalling holds the list fetch open so the settings change lands while it is in flight.
  server.stall("/launcher/channels.json");
  start();
  auto pending = begin("refresh_channels");
  // The override is saved only after the fetch has reached the server.
  ASSERT_TRUE(server.wait_for_requests("/launcher/channels.json", 1));
  const Outcome saved = call("save_settings", nlohmann::json{{"input",
                                                              {{"channel", "live"},
                                                               {"installDir", utf8(install_dir())},
                                                               {"afterPlay", "close"},
                                                               {"baseUrlOverride", server.url("/mirror")}}}}
                                                  .dump());
  ASSERT_TRUE(saved.ok()) << saved.json;
  server.release("/launcher/channels.json");
  const auto first = pending->wait();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->ok()) << first->json;
  EXPECT_NE(first->value().at("info").at("closedMessage"), "old server");
  // A cache may exist here, but it must not hold the old server's list.
  if (fs::exists(cache_file())) {
    EXPECT_NE(nlohmann::json::parse(read_file(cache_file())).at("body"), old_doc);
  }

  // With the override now in place, this refresh fetches the mirror's list.
  const auto second = refresh();
  EXPECT_EQ(second.at("info").at("channelsSource"), "remote");
  EXPECT_EQ(second.at("info").at("closedMessage"), "mirror");
  const auto cached = nlohmann::json::parse(read_file(cache_file()));
  EXPECT_EQ(cached.at("baseUrl"), server.url("/mirror"));
  EXPECT_EQ(cached.at("body"), mirror_doc);

  // A restart with the same override loads the mirror's cached list, taken as verified.
  launcher::Settings settings = settings_in(install_dir());
  settings.base_url_override = server.url("/mirror");
  start(settings);
  const auto info = call("get_info").value();
  EXPECT_EQ(info.at("channelsSource"), "cache");
  EXPECT_EQ(info.at("closedMessage"), "mirror");
}

// The product waits ten seconds; the case runs with a shorter limit and asserts the same.
TEST_F(Refresh, ASilentServerTimesOutAtTheLimit) {
  EXPECT_EQ(launcher::NetworkWaits{}.channels_fetch_limit, std::chrono::seconds(10));
  // 300 ms stands in for the product's ten seconds, so the case runs quickly.
  waits.channels_fetch_limit = std::chrono::milliseconds(300);
  server.stall("/launcher/channels.json");
  // Both halves are stalled, so the only way out is the timeout, which gives one diagnostic line.
  server.stall("/launcher/channels.json.sig");
  start();
  const auto begin = std::chrono::steady_clock::now();
  const auto result = refresh();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(result.at("verified"), false);
  EXPECT_EQ(result.at("info").at("channelsSource"), "builtin");
  EXPECT_EQ(diagnostics.text(), "channels.json not used: timeout\n");
  // The call lasted at least the limit, so it did not give up early.
  EXPECT_GE(took, waits.channels_fetch_limit);
  // The stalled requests are released so the server can finish them.
  server.release("/launcher/channels.json");
  server.release("/launcher/channels.json.sig");
}

TEST_F(Refresh, ABadSignatureIsNotUsed) {
  const std::string doc = channels_document(both_open());
  server.put("/launcher/channels.json", doc);
  // The signature covers the document plus a trailing space, so it does not match what is served.
  server.put("/launcher/channels.json.sig", signer.sign_base64(doc + " "));
  start();
  EXPECT_EQ(refresh().at("verified"), false);
  EXPECT_EQ(diagnostics.text(), "channels.json not used: manifest signature is missing or invalid\n");
}

}  // namespace
