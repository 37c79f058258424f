// The shared launcher state: the effective channel and its folder, the open and closed channel
// lists, the cached channel list and what makes it count, the page's summary and its exact
// JSON, the update permit, the cancel slot and the display text of paths.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "launcher/channel_cache.hpp"
#include "launcher/config.hpp"
#include "launcher/effective.hpp"
#include "launcher/info_snapshot.hpp"
#include "launcher/path_text.hpp"
#include "launcher/settings.hpp"
#include "launcher/state.hpp"
#include "launcher/wire.hpp"
#include "signing.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/index.hpp"
#include "tvcore/json_write.hpp"
#include "tvcore/paths.hpp"
#include "tolvaren_version.h"

namespace fs = std::filesystem;
using launcher::AfterPlay;
using launcher::ChannelsSource;
using launcher::LauncherState;
using launcher::Places;
using nlohmann::ordered_json;
using testsupport::TempDir;
using testsupport::TestSigner;
using testsupport::write_file;
using tvcore::ChannelsConfig;
using tvcore::RemoteChannel;

namespace {

using Strings = std::vector<std::string>;
// The configured base URL. The cache must name it exactly: a copy with a trailing slash is
// rejected.
const std::string kBase = "https://cdn.example.test/tolvaren";

// Builds a RemoteChannel in its field order: id, name, enabled, message.
RemoteChannel entry(std::string id, bool enabled, std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> message = std::nullopt) {
  return RemoteChannel{std::move(id), std::move(name), enabled, std::move(message)};
}

Strings ids_of(const std::vector<tvcore::ChannelInfo>& infos) {
  Strings out;
  for (const auto& info : infos) out.push_back(info.id);
  return out;
}

// A channel list document as the content server publishes it.
std::string list_document(const ChannelsConfig& list) {
  // `ordered_json` keeps insertion order, so the keys come out as version, channels, updated,
  // message. Absent optional fields are written as null, not left out. The signatures in these
  // tests cover the exact bytes returned here.
  ordered_json doc = ordered_json::object();
  doc["version"] = list.version;
  ordered_json channels = ordered_json::array();
  for (const auto& ch : list.channels) {
    ordered_json c = ordered_json::object();
    c["id"] = ch.id;
    c["name"] = ch.name ? ordered_json(*ch.name) : ordered_json(nullptr);
    c["enabled"] = ch.enabled;
    c["message"] = ch.message ? ordered_json(*ch.message) : ordered_json(nullptr);
    channels.push_back(std::move(c));
  }
  doc["channels"] = std::move(channels);
  doc["updated"] = list.updated ? ordered_json(*list.updated) : ordered_json(nullptr);
  doc["message"] = list.message ? ordered_json(*list.message) : ordered_json(nullptr);
  return *tvcore::json::dump_pretty(doc);
}

// A path as the snapshot writes it: its display text as a JSON string, separators and all.
std::string json_text(const fs::path& path) { return ordered_json(launcher::display_text(path)).dump(); }

// An executable folder, a product folder and an install folder of its own; the configuration
// knows "live" (the default) and "test", and the built-in list opens only "test".
class StateTest : public ::testing::Test {
 protected:
  // The configuration knows two channels with "live" as default, the built-in list opens only
  // "test", and the test signer's key is the only public key. So a cache signed by `signer_`
  // verifies and anything else falls back to the built-in list.
  void SetUp() override {
    fs::create_directories(places_.exe_dir);
    fs::create_directories(places_.app_data_dir);
    config_.base_url = kBase;
    config_.channels = {"live", "test"};
    config_.default_channel = "live";
    config_.initial_channels = Strings{"test"};
    config_.public_keys = {signer_.public_key_base64()};
  }

  // A state using `list` as a verified remote list, with the install folder set.
  LauncherState state_with(ChannelsConfig list, std::optional<std::string> chosen = std::nullopt) const {
    // Fills the state as if `list` had just been fetched and verified remotely.
    // `rebuild_channel_list` runs last because the open and closed channel lists the tests read
    // are derived from `channels_config` and the configuration set above.
    LauncherState state;
    state.config = config_;
    state.settings.version = 2;
    state.settings.channel = std::move(chosen);
    state.settings.install_dir = install_dir();
    state.channels_config = std::move(list);
    state.channels_source = ChannelsSource::Remote;
    state.channels_verified_at = "2024-05-03T12:00:00Z";
    state.channels_base_url = kBase;
    launcher::rebuild_channel_list(state);
    return state;
  }

  // The version is left at its default; the fixed `updated` stamp lets tests compare it after a
  // cache round trip.
  static ChannelsConfig list_of(std::vector<RemoteChannel> channels, std::optional<std::string> message = {}) {
    ChannelsConfig list;
    list.channels = std::move(channels);
    list.updated = "2024-05-01T10:00:00Z";
    list.message = std::move(message);
    return list;
  }

  launcher::InfoSnapshot snapshot(const LauncherState& state, bool post_update = false) const {
    return launcher::build_info_snapshot(state, post_update, places_);
  }

  // The channel folder for "test" sits beside the install folder, named after it plus "-test", so
  // `Jogos/Tolvaren` pairs with `Jogos/Tolvaren-test`.
  fs::path install_dir() const { return root_.path() / "Jogos" / "Tolvaren"; }
  fs::path test_dir() const { return root_.path() / "Jogos" / "Tolvaren-test"; }
  fs::path cache_dir() const { return root_.path() / "cache"; }
  fs::path cache_file() const { return cache_dir() / "channels-cache.json"; }

  // Writes an installed state naming `channel` into `dir`. The ASSERT returns from this helper
  // only.
  static void install(const fs::path& dir, const std::string& channel, const std::string& version) {
    tvcore::InstalledState installed;
    installed.version = version;
    installed.channel = channel;
    installed.client.exe = "bin/otclient.exe";
    installed.applied_at = 1714557600000;
    ASSERT_TRUE(tvcore::save_installed_state(dir, installed));
  }

  // Declared before `places_`, because members are initialized in declaration order and `places_`
  // is built from `root_`'s path.
  TempDir root_;
  // The executable folder and the product data folder, both inside the temporary root.
  Places places_{root_.path() / "bin", root_.path() / "local" / "Tolvaren"};
  TestSigner signer_;
  launcher::Defaults config_;
};

}  // namespace

// ---- effective channel and channel folder ----

TEST_F(StateTest, EffectiveChannelAndFolder) {
  struct Case {
    const char* what;
    std::vector<RemoteChannel> list;
    std::optional<std::string> chosen;
    Strings open;
    std::string channel;
    // The channel folder is the sibling for "test", else the install folder.
    bool sibling;  // the channel folder is the sibling for "test", else the install folder
  };
  const Case cases[] = {
      {"nothing open, a channel chosen", {entry("live", false), entry("test", false)}, "test", {}, "live", false},
      {"chosen open channel wins over the open default",
       {entry("live", true), entry("test", true)},
       "test",
       {"live", "test"},
       "test",
       true},
      {"no choice, default open", {entry("live", true), entry("test", true)}, {}, {"live", "test"}, "live", false},
      {"default closed, only test open", {entry("live", false), entry("test", true)}, {}, {"test"}, "test", true},
      {"chosen channel closed falls back to the first open",
       {entry("live", false), entry("test", true)},
       "live",
       {"test"},
       "test",
       true},
      {"chosen channel unknown to the configuration",
       {entry("live", true), entry("beta", true)},
       "beta",
       {"live"},
       "live",
       false},
      {"chosen id differs in case",
       {entry("live", true), entry("test", true)},
       "Test",
       {"live", "test"},
       "live",
       false},
  };
  // For each case the effective channel picks the chosen channel only when it is open and matches
  // exactly; otherwise it picks the open default, then the first open channel. When nothing is
  // open it returns the default, "live", and the snapshot marks the launcher closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LauncherState state = state_with(list_of(c.list), c.chosen);
    EXPECT_EQ(ids_of(state.open_channels), c.open);
    EXPECT_EQ(launcher::effective_channel(state), c.channel);
    const fs::path folder = c.sibling ? test_dir() : install_dir();
    EXPECT_EQ(launcher::effective_channel_dir(state, places_), folder);
    const auto info = snapshot(state);
    EXPECT_EQ(info.channel, c.channel);
    EXPECT_EQ(info.closed, c.open.empty());
    // The install folder is reported unchanged whichever channel is in effect; only `channelDir`
    // follows the channel.
    EXPECT_EQ(info.install_dir, launcher::display_text(install_dir()));
    EXPECT_EQ(info.channel_dir, launcher::display_text(folder));
  }
}

// Configured order is test, pvp, live and the list gives pvp, test, live, yet the open list is
// live, test, pvp: the default first, then the configured order.
TEST_F(StateTest, OpenListFollowsKnownIdOrder) {
  // The default first, then the configured order; the list's own order does not count.
  config_.channels = {"test", "pvp", "live"};
  const LauncherState state = state_with(list_of({entry("pvp", true), entry("test", true), entry("live", true)}));
  EXPECT_EQ(ids_of(state.open_channels), (Strings{"live", "test", "pvp"}));
  // `channel_offered` needs an exact id: a trailing space, other case or a prefix is not offered.
  EXPECT_TRUE(launcher::channel_offered(state.open_channels, "pvp"));
  EXPECT_FALSE(launcher::channel_offered(state.open_channels, "pvp "));
  EXPECT_FALSE(launcher::channel_offered(state.open_channels, "PVP"));
  EXPECT_FALSE(launcher::channel_offered(state.open_channels, "pv"));
}

// ---- open and closed lists, closed message ----

TEST_F(StateTest, OpenAndClosedChannels) {
  using Info = tvcore::ChannelInfo;
  struct Case {
    const char* what;
    ChannelsConfig list;
    std::vector<Info> open;
    std::vector<Info> closed;
    std::optional<std::string> closed_message;
  };
  // Ids the configuration does not know are dropped, and known ids missing from the list are
  // closed with no texts. Names and messages are trimmed, including the U+3000 space. A blank text
  // becomes null, and for a repeated id only the first entry counts.
  const Case cases[] = {
      {"an unknown id is neither open nor closed; a missing known id is closed without texts",
       list_of({entry("beta", true, "Beta"), entry("live", true, " Principal ", "  ")}),
       {Info{"live", "Principal", std::nullopt}},
       {Info{"test", std::nullopt, std::nullopt}},
       std::nullopt},
      {"a disabled entry is closed with its trimmed texts",
       list_of({entry("live", true), entry("test", false, "\tTeste ", " Em manutenção\n")}, " Voltamos às 18h "),
       {Info{"live", std::nullopt, std::nullopt}},
       {Info{"test", "Teste", "Em manutenção"}},
       "Voltamos às 18h"},
      {"a message of white space only",
       list_of({entry("live", false), entry("test", false)}, " \t\u3000 "),
       {},
       {Info{"live", std::nullopt, std::nullopt}, Info{"test", std::nullopt, std::nullopt}},
       std::nullopt},
      {"the first of two entries with one id counts",
       list_of({entry("test", false, "Fechado"), entry("test", true, "Aberto"), entry("live", true)}),
       {Info{"live", std::nullopt, std::nullopt}},
       {Info{"test", "Fechado", std::nullopt}},
       std::nullopt},
  };
  // The snapshot's open list must equal the state's own, so both come from the same rebuild.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LauncherState state = state_with(c.list);
    EXPECT_EQ(state.open_channels, c.open);
    const auto info = snapshot(state);
    EXPECT_EQ(info.channels, c.open);
    EXPECT_EQ(info.closed_channels, c.closed);
    EXPECT_EQ(info.closed_message, c.closed_message);
  }
}

// ---- installed version, after play, links ----

TEST_F(StateTest, InstalledVersionNamesTheEffectiveChannel) {
  struct Case {
    const char* what;
    std::string installed_channel;  // empty: no installed state
    bool garbage;
    std::optional<std::string> expected;
  };
  // A version is shown only when the effective channel's folder holds a readable state naming
  // exactly that channel; another channel's state, a case variant or truncated JSON all give none.
  const Case cases[] = {
      {"nothing installed", "", false, std::nullopt},
      {"the default channel installed", "live", false, "2.0.1"},
      {"another channel's state in the default folder", "test", false, std::nullopt},
      {"a channel id that differs in case", "Live", false, std::nullopt},
      {"an unreadable installed state", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case without an installation, so no state leaks from the previous one.
    fs::remove_all(install_dir());
    if (!c.installed_channel.empty()) install(install_dir(), c.installed_channel, "2.0.1");
    // Truncated JSON in the installed-state file.
    if (c.garbage) write_file(tvcore::installed_state_path(install_dir()), "{\"version\": \"2.0.1\",");
    const LauncherState state = state_with(list_of({entry("live", true), entry("test", true)}));
    EXPECT_EQ(snapshot(state).installed_version, c.expected);
  }
  // The chosen channel's own folder is where its state is read.
  fs::remove_all(install_dir());
  // With "test" chosen and open, the state is read from the sibling folder, not the default one.
  install(test_dir(), "test", "0.9.0");
  EXPECT_EQ(snapshot(state_with(list_of({entry("live", true), entry("test", true)}), "test")).installed_version,
            "0.9.0");
}

TEST_F(StateTest, AfterPlayAndBaseUrl) {
  struct Case {
    std::optional<AfterPlay> stored;
    std::optional<std::string> override_url;
    AfterPlay after_play;
    std::string base_url;
  };
  // With nothing stored, after-play is Close. A blank override falls back to the configured URL,
  // while a non-blank one is used as given, surrounding spaces included. The override itself is
  // reported back as stored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, AfterPlay::Close, kBase},
      {AfterPlay::Close, "   ", AfterPlay::Close, kBase},
      {AfterPlay::Minimize, " https://mirror.example.test ", AfterPlay::Minimize, " https://mirror.example.test "},
  };
  for (const Case& c : cases) {
    LauncherState state = state_with(list_of({entry("live", true)}));
    state.settings.after_play = c.stored;
    state.settings.base_url_override = c.override_url;
    const auto info = snapshot(state);
    EXPECT_EQ(info.after_play, c.after_play);
    EXPECT_EQ(info.base_url, c.base_url);
    EXPECT_EQ(info.base_url_override, c.override_url);
  }
}

TEST_F(StateTest, LinksComeOutOrderedByName) {
  LauncherState state = state_with(list_of({entry("live", true)}));
  // With no links the serialized map is an empty object, not null.
  state.config.links.clear();
  EXPECT_EQ(ordered_json::parse(launcher::serialize(snapshot(state)))["links"].dump(), "{}");

  // Names given out of order in the override file beside the executable.
  write_file(places_.exe_dir / "launcher.config.json",
             R"({"links": {"zeta": "https://z.example/", "alfa": "https://a.example/"}})");
  // `load_config` merges the file's two links with two it supplies itself. The serialized map
  // comes out sorted by name, whatever the file's order.
  state.config = launcher::load_config(places_.exe_dir);
  EXPECT_EQ(ordered_json::parse(launcher::serialize(snapshot(state)))["links"].dump(),
            R"({"alfa":"https://a.example/","discord":"https://discord.example/tolvaren",)"
            R"("site":"https://tolvaren.example/","zeta":"https://z.example/"})");
}

// ---- the page's JSON ----

TEST_F(StateTest, SnapshotJsonOfACachedList) {
  // The cache is written for the mirror URL, and the settings override the base URL with that
  // mirror, so the cached list counts.
  const std::string mirror = "https://mirror.example.test/tolvaren";
  ChannelsConfig list = list_of({entry("pvp", false, "PvP", "Em manutenção"), entry("live", true, " Principal "),
                                 entry("test", true, "Teste público", "  Servidor de testes  "), entry("beta", true)},
                                "  Voltamos às 18h  ");
  const std::string body = list_document(list);
  ordered_json cache = {
      {"baseUrl", mirror}, {"verifiedAt", "2024-05-02T08:30:00Z"}, {"body", body}, {"sig", signer_.sign_base64(body)}};
  write_file(cache_file(), *tvcore::json::dump_pretty(cache));

  // Changed before `state_with`, which copies `config_`. "pvp" is now known (it shows as closed),
  // while "beta" stays unknown and is dropped.
  config_.channels = {"live", "test", "pvp"};
  config_.links = {{"site", "https://tolvaren.example/"}, {"discord", "https://discord.example/tolvaren"}};
  LauncherState initial = state_with(list_of({}));
  initial.settings.channel = "test";
  // A non-ASCII folder name checks that the install folder and the derived channel folder go
  // through `display_text` in the JSON.
  const fs::path install_dir = root_.path() / "Jogos" / tvcore::path_from_utf8("Tolvarên");
  initial.settings.install_dir = install_dir;
  initial.settings.base_url_override = mirror;
  initial.settings.after_play = AfterPlay::Minimize;
  // Runs after the override is set, because the cache is accepted only when its base URL equals
  // the effective one.
  launcher::load_channels_cache(initial, cache_dir());
  const fs::path channel_dir = root_.path() / "Jogos" / tvcore::path_from_utf8("Tolvarên-test");
  install(channel_dir, "test", "1.4.2");

  // The state goes behind the application's lock, and the post-update flag is kept beside it; the
  // snapshot reads the state through `lock()`.
  launcher::AppState app(std::move(initial), true);
  // The key order is fixed. `defaultInstallDir` is always the executable folder's `game` here,
  // whatever install folder the settings name.
  const std::string expected =
      R"({"launcherVersion":")" TOLVAREN_VERSION R"(","channel":"test",)"
      R"("channels":[{"id":"live","name":"Principal","message":null},)"
      R"({"id":"test","name":"Teste público","message":"Servidor de testes"}],"closed":false,)"
      R"("closedChannels":[{"id":"pvp","name":"PvP","message":"Em manutenção"}],)"
      R"("closedMessage":"Voltamos às 18h","channelsSource":"cache","channelsVerifiedAt":"2024-05-02T08:30:00Z",)"
      R"("installDir":)" +
      json_text(install_dir) + R"(,"channelDir":)" + json_text(channel_dir) +
      ","
      R"("defaultInstallDir":)" +
      json_text(places_.exe_dir / "game") +
      ","
      R"("baseUrl":"https://mirror.example.test/tolvaren","baseUrlOverride":"https://mirror.example.test/tolvaren",)"
      R"("afterPlay":"minimize",)"
      R"("links":{"discord":"https://discord.example/tolvaren","site":"https://tolvaren.example/"},)"
      R"("installedVersion":"1.4.2","postUpdate":true})";
  EXPECT_EQ(launcher::serialize(launcher::build_info_snapshot(*app.state.lock(), app.post_update, places_)), expected);
}

TEST_F(StateTest, SnapshotJsonOfTheBuiltinList) {
  // No settings at all: the default install folder, the built-in list and every optional null.
  LauncherState state;
  state.config = config_;
  state.settings.version = 2;
  // No cache file was written, so loading keeps the built-in list.
  launcher::load_channels_cache(state, cache_dir());
  const std::string game = json_text(places_.exe_dir / "game");
  const std::string expected =
      R"({"launcherVersion":")" TOLVAREN_VERSION
      R"(","channel":"test","channels":[{"id":"test","name":null,"message":null}],)"
      R"("closed":false,"closedChannels":[{"id":"live","name":null,"message":null}],"closedMessage":null,)"
      R"("channelsSource":"builtin","channelsVerifiedAt":null,)"
      R"("installDir":)" +
      game + R"(,"channelDir":)" + json_text(places_.exe_dir / "game-test") + R"(,"defaultInstallDir":)" + game +
      ","
      R"("baseUrl":"https://cdn.example.test/tolvaren","baseUrlOverride":null,"afterPlay":"close","links":{},)"
      R"("installedVersion":null,"postUpdate":false})";
  EXPECT_EQ(launcher::serialize(snapshot(state)), expected);
  // An empty channel list serializes to an empty array.
  EXPECT_EQ(launcher::serialize(std::span<const tvcore::ChannelInfo>()), "[]");
  EXPECT_EQ(launcher::serialize(state.open_channels), R"([{"id":"test","name":null,"message":null}])");
}

// ---- the channel cache ----

TEST_F(StateTest, LoadChannelsCache) {
  const std::string override_url = "https://mirror.example.test";
  const ChannelsConfig list = list_of({entry("live", true, "Principal"), entry("test", true)}, "Olá");
  const std::string body = list_document(list);
  const std::string sig = signer_.sign_base64(body);
  const std::string stamp = "2024-05-02T08:30:00Z";
  const TestSigner stranger;
  // "é" written as an escape in the file: the signature covers the decoded bytes.
  const std::string accented = R"({"version":1,"channels":[{"id":"live","name":"Sé","enabled":true,"message":null},)"
                               R"({"id":"test","name":null,"enabled":true,"message":null}]})";
  const std::string accented_escaped =
      R"({\"version\":1,\"channels\":[{\"id\":\"live\",\"name\":\"S\u00e9\",\"enabled\":true,\"message\":null},)"
      R"({\"id\":\"test\",\"name\":null,\"enabled\":true,\"message\":null}]})";
  // Signed correctly but rejected as a channel list, so a valid signature alone is not enough.
  const std::string bad_rules = R"({"version":2,"channels":[]})";

  // Builds the object form with keys in the order the launcher writes them.
  auto object = [&](std::string base, std::string verified, std::string doc, std::string signature) {
    return ordered_json{{"baseUrl", base}, {"verifiedAt", verified}, {"body", doc}, {"sig", signature}};
  };
  auto pretty = [](const ordered_json& v) { return *tvcore::json::dump_pretty(v); };
  const std::string good = pretty(object(kBase, stamp, body, sig));
  // The body as a JSON string literal, for documents spliced together by hand.
  const std::string quoted_body = ordered_json(body).dump();

  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file
    bool used;
    std::optional<std::string> override_url = std::nullopt;
  };
  // Accepted: the object form with keys in any order and extra keys ignored, the array of exactly
  // four in order, and trailing white space or a padded signature. Rejected: anything unparsable,
  // a BOM or trailing text, duplicate or missing keys, wrong types or array shapes, invalid UTF-8,
  // a base URL not equal to the effective one, a bad signature, and a list that breaks the rules.
  const Case cases[] = {
      {"the written form", good, true},
      {"compact, white space after it", object(kBase, stamp, body, sig).dump() + " \r\n\t", true},
      {"a fifth, unknown key",
       pretty(
           {{"baseUrl", kBase}, {"extra", {1, {"x", nullptr}}}, {"verifiedAt", stamp}, {"body", body}, {"sig", sig}}),
       true},
      {"the array form", ordered_json::array({kBase, stamp, body, sig}).dump(), true},
      {"a signature with blanks around it", pretty(object(kBase, stamp, body, "\n " + sig + " \n")), true},
      {"a body with escapes",
       R"({"baseUrl":")" + kBase + R"(","verifiedAt":"x","body":")" + accented_escaped + R"(","sig":")" +
           signer_.sign_base64(accented) + R"("})",
       true},
      {"the base URL of the override", pretty(object(override_url, stamp, body, sig)), true, override_url},
      {"no file", std::nullopt, false},
      {"an empty file", "", false},
      {"not JSON", "channels", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + good, false},
      {"text after the document", good + " x", false},
      {"a second document", good + good, false},
      {"\"sig\" twice",
       R"({"baseUrl":")" + kBase + R"(","verifiedAt":")" + stamp + R"(","body":)" + quoted_body + R"(,"sig":")" + sig +
           R"(","sig":")" + sig + R"("})",
       false},
      {"\"sig\" missing", pretty({{"baseUrl", kBase}, {"verifiedAt", stamp}, {"body", body}}), false},
      {"\"verifiedAt\" null", pretty({{"baseUrl", kBase}, {"verifiedAt", nullptr}, {"body", body}, {"sig", sig}}),
       false},
      {"\"body\" as an object",
       pretty({{"baseUrl", kBase}, {"verifiedAt", stamp}, {"body", ordered_json::parse(body)}, {"sig", sig}}), false},
      {"an array of three", ordered_json::array({kBase, stamp, body}).dump(), false},
      {"an array of five", ordered_json::array({kBase, stamp, body, sig, "x"}).dump(), false},
      {"an array out of order", ordered_json::array({stamp, kBase, body, sig}).dump(), false},
      {"a top-level string", ordered_json(good).dump(), false},
      {"invalid UTF-8 in a string",
       R"({"baseUrl":")" + kBase + "\",\"verifiedAt\":\"\xff\",\"body\":" + quoted_body + R"(,"sig":")" + sig + R"("})",
       false},
      {"a base URL with a trailing slash", pretty(object(kBase + "/", stamp, body, sig)), false},
      {"the configured base URL while an override is in force", good, false, override_url},
      {"a signature by another key", pretty(object(kBase, stamp, body, stranger.sign_base64(body))), false},
      {"a signature over another body", pretty(object(kBase, stamp, body + " ", sig)), false},
      {"a signature that is not base64", pretty(object(kBase, stamp, body, "assinatura")), false},
      {"a signed list that breaks the rules", pretty(object(kBase, stamp, bad_rules, signer_.sign_base64(bad_rules))),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_dir());
    if (c.file) write_file(cache_file(), *c.file);
    // A remote list of another base URL in use before: whatever happens, it is gone.
    LauncherState state = state_with(list_of({entry("live", false), entry("test", false)}));
    state.channels_base_url = "https://old.example.test";
    state.settings.base_url_override = c.override_url;
    launcher::load_channels_cache(state, cache_dir());

    EXPECT_EQ(state.channels_base_url, c.override_url.value_or(kBase));
    // A used cache makes the source Cache, with both channels open and the stored stamp kept.
    if (c.used) {
      EXPECT_EQ(state.channels_source, ChannelsSource::Cache);
      EXPECT_EQ(state.open_channels.size(), 2u);
      EXPECT_NE(state.channels_verified_at, std::nullopt);
    } else {
      EXPECT_EQ(state.channels_source, ChannelsSource::Builtin);
      EXPECT_EQ(state.channels_verified_at, std::nullopt);
      EXPECT_EQ(ids_of(state.open_channels), Strings{"test"});
      EXPECT_EQ(state.channels_config.message, std::nullopt);
    }
    // Never changed nor removed.
    if (c.file) {
      EXPECT_EQ(testsupport::read_text_file(cache_file()), *c.file);
    } else {
      EXPECT_FALSE(fs::exists(cache_file()));
    }
  }
}

TEST_F(StateTest, CachedListIsTakenAsVerified) {
  const ChannelsConfig list =
      list_of({entry("live", false, "Principal", " Fechado "), entry("test", true, "Teste")}, " Olá ");
  const std::string body = list_document(list);
  // The stamp is answered as stored, whatever its form.
  for (const std::string verified_at : {"2024-05-02T08:30:00Z", "ontem à noite", ""}) {
    SCOPED_TRACE(verified_at);
    write_file(cache_file(), ordered_json::array({kBase, verified_at, body, signer_.sign_base64(body)}).dump());
    LauncherState state = state_with(list_of({}));
    launcher::load_channels_cache(state, cache_dir());
    EXPECT_EQ(state.channels_config.updated, list.updated);
    EXPECT_EQ(state.channels_config.message, list.message);
    EXPECT_EQ(ids_of(state.open_channels), Strings{"test"});
    const auto info = snapshot(state);
    EXPECT_EQ(info.channels_source, ChannelsSource::Cache);
    EXPECT_EQ(info.channels_verified_at, verified_at);
    // The closed channel's name and message come back trimmed, as does the list message below.
    EXPECT_EQ(info.closed_channels, (std::vector<tvcore::ChannelInfo>{{"live", "Principal", "Fechado"}}));
    EXPECT_EQ(info.closed_message, "Olá");
  }
}

TEST_F(StateTest, CacheNeedsAValidConfiguredKey) {
  const std::string body = list_document(list_of({entry("live", true)}));
  write_file(cache_file(), ordered_json::array({kBase, "x", body, signer_.sign_base64(body)}).dump());
  const TestSigner stranger;
  struct Case {
    const char* what;
    Strings keys;
    bool used;
  };
  // Keys are tried in order. A key that fails to parse is skipped rather than failing the load,
  // and one extra "=" is enough to make a key fail. Only a key that verifies the signature makes
  // the cache count.
  const Case cases[] = {
      {"no key", {}, false},
      {"only keys that do not parse", {"chave", signer_.public_key_base64() + "="}, false},
      {"another key", {stranger.public_key_base64()}, false},
      {"an invalid key before the right one", {"chave", signer_.public_key_base64()}, true},
      {"another key before the right one", {stranger.public_key_base64(), signer_.public_key_base64()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherState state = state_with(list_of({}));
    state.config.public_keys = c.keys;
    launcher::load_channels_cache(state, cache_dir());
    EXPECT_EQ(state.channels_source, c.used ? ChannelsSource::Cache : ChannelsSource::Builtin);
  }
}

TEST(CacheFileReader, KeysInAnyOrder) {
  TempDir dir;
  // The reader returns the four fields whatever the key order and checks nothing else; a folder
  // without the file gives nullopt.
  write_file(dir.path() / "channels-cache.json", R"({"sig":"s","body":"{}","verifiedAt":"v","baseUrl":"b"})");
  EXPECT_EQ(launcher::read_channels_cache(dir.path()), (launcher::CacheFile{"b", "v", "{}", "s"}));
  EXPECT_EQ(launcher::read_channels_cache(dir.path() / "elsewhere"), std::nullopt);
}

// ---- update permit and cancel slot ----

TEST(UpdateLock, OnePermitAtATime) {
  // `try_acquire` returns an optional permit, and the lock is held for as long as a permit lives.
  launcher::UpdateLock lock;
  {
    auto permit = lock.try_acquire();
    ASSERT_TRUE(permit);
    EXPECT_FALSE(lock.try_acquire());
    // Moving the permit keeps it held; the moved-from one releases nothing.
    std::optional<launcher::UpdateLock::Permit> moved(std::move(*permit));
    permit.reset();
    EXPECT_FALSE(lock.try_acquire());
  }
  // A probe takes the permit and gives it back at once.
  EXPECT_TRUE(lock.try_acquire());
  EXPECT_TRUE(lock.try_acquire());

  // Racing probes: never two holders at once.
  std::atomic<int> holders{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> taken{0};
  {
    // `jthread` joins when it leaves this scope, so every thread has finished before the results
    // are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          if (auto permit = lock.try_acquire()) {
            if (holders.fetch_add(1) != 0) overlap = true;
            ++taken;
            holders.fetch_sub(1);
          }
        }
      });
    }
  }
  EXPECT_FALSE(overlap);
  EXPECT_GT(taken.load(), 0);
  // No permit is left held after the race.
  EXPECT_TRUE(lock.try_acquire());
}

TEST(CancelSlot, CancelsTheLatestStoredCancel) {
  // The slot holds only the latest stored Cancel. `cancel` raises that one alone and does nothing
  // when none has been stored.
  launcher::CancelSlot slot;
  slot.cancel();  // before any check: nothing to do
  const tvcore::Cancel first;
  const tvcore::Cancel second;
  slot.store(first);
  slot.store(second);
  slot.cancel();
  EXPECT_FALSE(first.raised());
  EXPECT_TRUE(second.raised());
}

// ---- display text of paths ----

TEST(PathText, InvalidUnitsBecomeReplacementCharacters) {
  struct Case {
    std::u16string units;
    std::string text;
  };
  // A valid surrogate pair is kept as one character. Each unpaired surrogate, leading or trailing,
  // becomes U+FFFD, so a reversed pair gives two replacements.
  const Case cases[] = {
      {u"C:\\Jogos\\Tolvarên", "C:\\Jogos\\Tolvarên"},
      {u"a\U0001F600b", "a\U0001F600b"},
      {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\uFFFDb"},
      {std::u16string{u'a', char16_t(0xDC00)}, "a\uFFFD"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\uFFFD\uFFFD"},
      {std::u16string{char16_t(0xD800)}, "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::utf16_lossy(c.units), c.text);
#ifndef _WIN32
  // Outside Windows a path is bytes. Each byte that is not valid UTF-8 becomes one U+FFFD, and the
  // valid text around it is kept.
  EXPECT_EQ(launcher::display_text(fs::path("/jogos/\xff\xfe/Tolvarên")), "/jogos/\uFFFD\uFFFD/Tolvarên");
#endif
}
