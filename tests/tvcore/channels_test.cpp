// Channel list rules: ids, the built-in list, channel infos, folders and UTC stamps.
#include <gtest/gtest.h>

#include "tvcore/channels.hpp"

using namespace tvcore;

namespace {

// Turns a brace list of literals into the id vectors the checks compare against; ids({}) gives an
// empty vector.
std::vector<std::string> ids(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Builds a remote entry with only its id and enabled flag set, so name and message keep their
// defaults.
RemoteChannel channel(std::string id, bool enabled) {
  RemoteChannel ch;
  ch.id = std::move(id);
  ch.enabled = enabled;
  return ch;
}

}  // namespace

// Lower-case ASCII letters, digits, "_" and "-" pass, while upper case, spaces, dots and non-ASCII
// bytes fail. The empty id has no bad character here, yet validate_channels still rejects it
// further down, so emptiness and length are checked there and not by this function.
TEST(Channels, InvalidIdChars) {
  EXPECT_FALSE(has_invalid_id_char(""));
  EXPECT_FALSE(has_invalid_id_char("live_2"));
  EXPECT_FALSE(has_invalid_id_char("beta-1"));
  EXPECT_TRUE(has_invalid_id_char("Live"));
  EXPECT_TRUE(has_invalid_id_char("test server"));
  EXPECT_TRUE(has_invalid_id_char("a.b"));
  EXPECT_TRUE(has_invalid_id_char("ção"));
}

// The default id comes first and appears only once even when it is also configured, while a
// repeated other id stays repeated: {"test","test"} with default "live" gives live, test, test.
TEST(Channels, ChannelIds) {
  EXPECT_EQ(channel_ids(ids({"test", "live"}), "live"), ids({"live", "test"}));
  EXPECT_EQ(channel_ids({}, "live"), ids({"live"}));
  EXPECT_EQ(channel_ids(ids({"test", "test"}), "live"), ids({"live", "test", "test"}));
}

// The third argument chooses which entries are enabled: a list enables exactly those ids, nullopt
// enables only the default, and an empty list enables none. Every entry starts with no name, and
// the config has version 1 and no stamp or message.
TEST(Channels, BuiltinConfig) {
  // Collects the ids of enabled entries in config order.
  auto enabled = [](const ChannelsConfig& c) {
    std::vector<std::string> out;
    for (const auto& ch : c.channels)
      if (ch.enabled) out.push_back(ch.id);
    return out;
  };
  const auto configured = ids({"live", "test"});
  auto with_initial = builtin_channels_config(configured, "live", ids({"test"}));
  EXPECT_EQ(with_initial.version, 1u);
  EXPECT_FALSE(with_initial.updated);
  EXPECT_FALSE(with_initial.message);
  ASSERT_EQ(with_initial.channels.size(), 2u);
  EXPECT_FALSE(with_initial.channels[0].name);
  EXPECT_EQ(enabled(with_initial), ids({"test"}));
  EXPECT_EQ(enabled(builtin_channels_config(configured, "live", std::nullopt)), ids({"live"}));
  EXPECT_EQ(enabled(builtin_channels_config(configured, "live", std::vector<std::string>{})), ids({}));
}

// Trimming also drops the non-breaking space, so a message made only of U+00A0 becomes nullopt. A
// null remote entry yields just the id.
TEST(Channels, InfosAndWalks) {
  EXPECT_EQ(trimmed_opt(std::string("  Servidor  ")), "Servidor");
  EXPECT_EQ(trimmed_opt(std::string("   ")), std::nullopt);
  EXPECT_EQ(trimmed_opt(std::nullopt), std::nullopt);
  EXPECT_EQ(channel_info("x", nullptr), (ChannelInfo{"x", std::nullopt, std::nullopt}));

  RemoteChannel live = channel("live", true);
  live.name = " Principal ";
  live.message = "\u00a0";
  EXPECT_EQ(channel_info("live", &live), (ChannelInfo{"live", "Principal", std::nullopt}));

  ChannelsConfig config;
  config.channels = {channel("live", false), channel("beta", true), channel("live", true)};
  // Lookup is exact and case-sensitive, and with duplicate ids the first entry decides, here the
  // disabled "live".
  EXPECT_EQ(find_channel(config.channels, "live"), &config.channels[0]);  // the first entry counts
  EXPECT_EQ(find_channel(config.channels, "LIVE"), nullptr);

  // Each walk advances pos past what it returns and ends with nullopt, which is why pos is reset
  // between them. "live" is closed because its first entry is disabled, "test" is closed because
  // it has no entry, and "beta" is open, giving open {beta} and closed {live, test}.
  const auto walk = ids({"live", "test", "beta"});
  std::size_t pos = 0;
  std::vector<std::string> open, closed;
  while (auto info = next_open_channel(walk, pos, config)) open.push_back(info->id);
  pos = 0;
  while (auto id = next_closed_channel_id(walk, pos, config)) closed.push_back(*id);
  EXPECT_EQ(open, ids({"beta"}));
  EXPECT_EQ(closed, ids({"live", "test"}));
}

TEST(Channels, InstallDirText) {
  struct Case {
    const char* install;
    const char* channel;
    PathFlavor flavor;
    const char* expected;
  };
  const Case cases[] = {
      {"D:\\Play\\game", "live", PathFlavor::Windows, "D:\\Play\\game"},
      {"D:\\Play\\game", "test", PathFlavor::Windows, "D:\\Play\\game-test"},
      {"D:\\Play\\game\\", "test", PathFlavor::Windows, "D:\\Play\\game-test"},
      {"D:\\", "test", PathFlavor::Windows, "D:\\game-test"},
      // Read as the system reads the folder, "." and ".." resolved first: one folder, one channel
      // folder, and never one inside the default channel's folder.
      {"D:\\Play\\..", "test", PathFlavor::Windows, "D:\\game-test"},
      {"D:\\Play\\game\\sub\\..", "test", PathFlavor::Windows, "D:\\Play\\game-test"},
      {"D:/Play//game/./", "test", PathFlavor::Windows, "D:\\Play\\game-test"},
      {"\\\\?\\D:\\Play\\game\\", "test", PathFlavor::Windows, "\\\\?\\D:\\Play\\game-test"},
      {"\\\\.\\D:\\Play\\game", "test", PathFlavor::Windows, "\\\\.\\D:\\Play\\game-test"},
      {"\\\\.\\D:\\", "test", PathFlavor::Windows, "\\\\.\\D:\\game-test"},
      {"\\\\srv\\share\\", "test", PathFlavor::Windows, "\\\\srv\\share\\game-test"},
      // The share is the root of a network path in either form: no channel folder leaves it.
      {"\\\\srv\\share", "test", PathFlavor::Windows, "\\\\srv\\share\\game-test"},
      {"\\\\?\\UNC\\srv\\share", "test", PathFlavor::Windows, "\\\\?\\UNC\\srv\\share\\game-test"},
      {"\\\\?\\UNC\\srv\\share\\game", "test", PathFlavor::Windows, "\\\\?\\UNC\\srv\\share\\game-test"},
      {"\\\\?\\C:\\", "test", PathFlavor::Windows, "\\\\?\\C:\\game-test"},
      {"C:\\Jogos\\Ação", "beta", PathFlavor::Windows, "C:\\Jogos\\Ação-beta"},
      {"/home/u/game", "test", PathFlavor::Posix, "/home/u/game-test"},
      {"/home/u/game/", "test", PathFlavor::Posix, "/home/u/game-test"},
      {"/", "test", PathFlavor::Posix, "/game-test"},
      {"/a/..", "test", PathFlavor::Posix, "/a/../game-test"},
      {"game", "test", PathFlavor::Posix, "game-test"},
  };
  // The install text is streamed so a failing case can be told apart.
  for (const auto& c : cases)
    EXPECT_EQ(channel_install_dir_text(c.install, c.channel, "live", c.flavor), c.expected) << c.install;
  EXPECT_EQ(channel_install_dir("/x/game", "test", "live"), std::filesystem::path("/x/game-test"));
  EXPECT_EQ(channel_install_dir("/x/game", "live", "live"), std::filesystem::path("/x/game"));
  // The folder's own name is taken unchanged, whatever its characters.
#ifdef _WIN32
  EXPECT_EQ(channel_install_dir(std::filesystem::path(L"C:\\Users\\Jo\u00e3o\\game"), "test", "live").native(),
            std::wstring(L"C:\\Users\\Jo\u00e3o\\game-test"));
#else
  // The name holds a byte that is not valid UTF-8, and the native bytes still pass through
  // untouched.
  EXPECT_EQ(channel_install_dir(std::filesystem::path("/x/Jo\xe3o"), "test", "live").native(), "/x/Jo\xe3o-test");
#endif
}

// Seconds since the epoch render as fixed-width fields. 951782400 lands on the leap day
// 2000-02-29, and past 9999 the year grows to five digits.
TEST(Channels, UtcStamps) {
  EXPECT_EQ(utc_stamp_from_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_stamp_from_seconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_stamp_from_seconds(1767323045), "2026-01-02T03:04:05Z");
  EXPECT_EQ(utc_stamp_from_seconds(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(utc_stamp_from_seconds(253402300800), "10000-01-01T00:00:00Z");
  EXPECT_TRUE(is_utc_stamp(utc_now_stamp()));

  struct Case {
    const char* text;
    bool ok;
  };
  // Only the shape is checked: digits in place, upper-case "T" and "Z", and nothing after. Field
  // ranges are not checked, so month 13 passes.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", true},   {"2026-13-45T99:99:99Z", true},  {"2026-01-02 03:04:05Z", false},
      {"2026-01-02t03:04:05Z", false},  {"2026-01-02T03:04:05z", false}, {"2026-01-02T03:04:05", false},
      {"2026-01-02T03:04:05Z ", false}, {"20a6-01-02T03:04:05Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utc_stamp(c.text), c.ok) << c.text;
}

// The name limit counts characters, not bytes: 64 "ç" take 128 bytes and pass, while 65 ASCII
// letters fail. Ids may have 1 to 32 characters, messages up to 500 characters both per channel
// and at the top level, and unknown keys and null stamps are ignored. Version 2 is reported even
// with a bad id in the document, so the version is checked first.
TEST(Channels, ValidateChannels) {
  const std::string name64(64, 'n'), name65(65, 'n'), msg500(500, 'm'), msg501(501, 'm');
  std::string accents64;
  for (int i = 0; i < 64; ++i) accents64 += "\u00e7";
  // The extra text lands after the channels array, inside the top-level object.
  auto doc = [](std::string channels, std::string extra = "") {
    return "{\"version\":1,\"channels\":[" + channels + "]" + extra + "}";
  };
  auto ch = [](std::string id, std::string extra = "") {
    return "{\"id\":\"" + id + "\",\"enabled\":true" + extra + "}";
  };
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {doc(""), ""},
      {doc(ch("live_2") + "," + ch("beta-1")), ""},
      {R"({"channels":[],"version":1,"updated":null,"message":null,"other":[1,{"x":2}]})", ""},
      {R"([1,[["live","Live",false,null]],"2026-01-02T03:04:05Z","msg"])", ""},
      {doc(ch("a", ",\"name\":\"" + name64 + "\"")), ""},
      {doc(ch("a", ",\"name\":\"" + accents64 + "\"")), ""},
      {doc(ch("a", ",\"message\":\"" + msg500 + "\"")), ""},
      {R"({"version":2,"channels":[{"id":"BAD","enabled":true}]})", "channels.json: unsupported version 2"},
      {doc(ch("Live")), "channels.json: invalid channel id Live"},
      {doc(ch("test server")), "channels.json: invalid channel id test server"},
      {doc(ch("")), "channels.json: invalid channel id "},
      {doc(ch(std::string(33, 'a'))), "channels.json: invalid channel id " + std::string(33, 'a')},
      {doc(ch("live") + "," + ch("live")), "channels.json: duplicate channel live"},
      {doc(ch("a", ",\"name\":\"" + name65 + "\"")), "channels.json: name of a is too long"},
      {doc(ch("a", ",\"message\":\"" + msg501 + "\"")), "channels.json: message of a is too long"},
      {doc(ch("a"), ",\"message\":\"" + msg501 + "\""), "channels.json: message is too long"},
  };
  for (const auto& c : cases) {
    auto r = validate_channels(c.body);
    if (c.error.empty()) {
      // The streamed r.error() is evaluated only when the expectation fails, that is, when r holds
      // an error.
      EXPECT_TRUE(r.has_value()) << c.body << " -> " << r.error().to_string();
    } else {
      // ASSERT ends the test here, so the error() calls below never run on a value.
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidManifest);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }

  // The array form is [version, rows, updated, message], with each row laid out as id, name,
  // enabled, message.
  auto parsed = validate_channels(R"([1,[["live","Live",false,null]],"2026-01-02T03:04:05Z","msg"])");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channels.at(0).name, "Live");
  EXPECT_FALSE(parsed->channels.at(0).enabled);
  EXPECT_EQ(parsed->updated, "2026-01-02T03:04:05Z");

  // Read failures carry the reader's message after the prefix.
  for (std::string bad :
       {"not json", R"({"version":1,"channels":[{"id":"live"}]})", R"({"version":1,"version":1,"channels":[]})",
        "{\"version\":1,\"channels\":[],\"message\":\"\xff\"}"}) {
    // The cases are text that is not JSON, a channel without "enabled", a repeated key, and an
    // invalid UTF-8 byte inside a string. Each one must give the prefix followed by a non-empty
    // reader message.
    auto r = validate_channels(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().text().starts_with("channels.json: ")) << r.error().text();
    EXPECT_GT(r.error().text().size(), std::string("channels.json: ").size());
  }
}
