// The launcher's configuration: the built-in document, the override file and its merge, the
// product and executable folders, the effective base URL and install folder, the default
// install folder's choice and write test, the install-folder check and the configured keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "launcher/config.hpp"
#include "launcher/effective.hpp"
#include "launcher/path_text.hpp"
#include "launcher/settings.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "scoped_env.hpp"
#include "signing.hpp"
#include "testdata.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/json_write.hpp"

namespace fs = std::filesystem;
using launcher::Defaults;
using launcher::Places;
using launcher::Settings;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using Links = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// An executable folder and a product folder side by side in a temporary folder.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(exe_dir());
    fs::create_directories(places_.app_data_dir);
  }
  fs::path exe_dir() const { return places_.exe_dir; }
  fs::path exe_game() const { return places_.exe_dir / "game"; }
  fs::path app_game() const { return places_.app_data_dir / "game"; }
  void override_file(const std::string& bytes) { write_file(exe_dir() / "launcher.config.json", bytes); }
  std::set<std::string> names_in(const fs::path& dir) const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  }

  TempDir root_;
  Places places_{root_.path() / "bin", root_.path() / "local" / "Tolvaren"};
};

// An absolute folder in the running system's sense.
#ifdef _WIN32
const fs::path kAbsoluteFolder(R"(C:\srv\jogos\tolvaren)");
#else
const fs::path kAbsoluteFolder("/srv/jogos/tolvaren");
#endif

std::string write_test_name() { return ".tv-write-test-" + std::to_string(platform::current_process_id()); }

// True when the current user can create files in a folder whose write bits are cleared (root).
bool permissions_ignored(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  std::ofstream(probe) << "x";
  const bool written = fs::exists(probe);
  fs::remove(probe);
  return written;
}

}  // namespace

// ---- the built-in document ----

TEST(BuiltinDefaults, IsTheConfiguredFileByteForByte) {
  // TOLVAREN_DEFAULTS_JSON swaps the file; whichever it was, the launcher holds exactly its bytes.
  EXPECT_EQ(launcher::builtin_defaults_json(), testsupport::read_text_file(TOLVAREN_DEFAULTS_FILE));
  EXPECT_FALSE(launcher::parse_public_keys(launcher::builtin_defaults().public_keys).empty());
}

TEST(BuiltinDefaults, ProjectFileLayoutAndValues) {
  const std::string text = testsupport::read_text_file(fs::path(TOLVAREN_SOURCE_DIR) / "app" / "defaults.json");
  // CRLF everywhere, never a bare LF; otherwise the two-space layout of the pretty writer.
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
    if (text[i] != '\r') lf += text[i];
  }
  const auto doc = nlohmann::ordered_json::parse(lf);
  EXPECT_EQ(lf, *tvcore::json::dump_pretty(doc) + "\n");
  Strings keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"baseUrl", "channels", "defaultChannel", "initialChannels", "publicKeys", "links"}));

  const auto read = tvcore::json::read_document<Defaults>(text);
  ASSERT_TRUE(read) << read.error();
  const Defaults& d = *read;
  // A bare https host: no path, no trailing "/".
  ASSERT_TRUE(d.base_url.starts_with("https://"));
  EXPECT_EQ(d.base_url.find('/', 8), std::string::npos);
  EXPECT_EQ(d.channels, (Strings{"live", "test"}));
  EXPECT_EQ(d.default_channel, "live");
  EXPECT_EQ(d.initial_channels, (Strings{"test"}));
  ASSERT_EQ(d.public_keys.size(), 1u);
  EXPECT_EQ(d.public_keys[0].size(), 44u);
  EXPECT_EQ(launcher::parse_public_keys(d.public_keys).size(), 1u);
  ASSERT_EQ(d.links.size(), 2u);
  EXPECT_TRUE(d.links.at("site").starts_with("https://"));
  EXPECT_TRUE(d.links.at("discord").starts_with("https://"));
}

TEST(DefaultsReader, RequiredKeysNullsAndRepeats) {
  const std::string base =
      R"("baseUrl": "https://a.example", "channels": ["live"], "defaultChannel": "live", "publicKeys": [])";
  struct Case {
    std::string doc;
    bool valid;
  };
  const Case cases[] = {
      {"{" + base + "}", true},
      {"{" + base + R"(, "initialChannels": null, "links": {"a": "x", "a": "y"})" + "}", true},
      {"{" + base + R"(, "links": null})", false},
      {"{" + base + R"(, "links": {"a": 1}})", false},
      {"{" + base + R"(, "baseUrl": "https://b.example"})", false},
      {R"({"channels": ["live"], "defaultChannel": "live", "publicKeys": []})", false},
      {R"({"baseUrl": "https://a.example", "channels": ["live"], "defaultChannel": "live"})", false},
      {R"(["https://a.example", ["live"], "live", null, [], {}])", false},
  };
  for (const Case& c : cases) {
    auto read = tvcore::json::read_document<Defaults>(c.doc);
    EXPECT_EQ(read.has_value(), c.valid) << c.doc;
  }
  auto read = tvcore::json::read_document<Defaults>("{" + base + R"(, "links": {"a": "x", "a": "y"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->links, (Links{{"a", "y"}}));
  EXPECT_FALSE(read->initial_channels);
}

// ---- the override file ----

TEST_F(Folders, OverrideMerge) {
  const Defaults builtin = launcher::builtin_defaults();
  struct Case {
    const char* name;
    std::string file;
    std::function<void(Defaults&)> change;  // what the override changes in the built-in values
  };
  const Case cases[] = {
      {"empty object", "{}", [](Defaults&) {}},
      {"all four keys", R"({"baseUrl": "https://a.example", "channels": ["beta"], "defaultChannel": "beta",
                            "links": {"site": "https://s.example/"}})",
       [](Defaults& d) {
         d.base_url = "https://a.example";
         d.channels = {"beta"};
         d.default_channel = "beta";
         d.links["site"] = "https://s.example/";
       }},
      {"empty channel list", R"({"channels": []})", [](Defaults&) {}},
      {"null values", R"({"baseUrl": null, "channels": null, "defaultChannel": null, "links": null})",
       [](Defaults&) {}},
      {"keys that cannot be overridden", R"({"initialChannels": ["live"], "publicKeys": []})", [](Defaults&) {}},
      {"base URL with blanks, not trimmed", R"({"baseUrl": "  https://a.example/x "})",
       [](Defaults& d) { d.base_url = "  https://a.example/x "; }},
      {"one link replaced, a new one added",
       R"({"links": {"site": "https://s.example/", "forum": "https://f.example/"}})",
       [](Defaults& d) {
         d.links["site"] = "https://s.example/";
         d.links["forum"] = "https://f.example/";
       }},
      {"link named twice: the later wins", R"({"links": {"site": "https://1.example/", "site": "https://2.example/"}})",
       [](Defaults& d) { d.links["site"] = "https://2.example/"; }},
      {"array of four", R"(["https://a.example", null, "beta", {"wiki": "https://w.example/"}])",
       [](Defaults& d) {
         d.base_url = "https://a.example";
         d.default_channel = "beta";
         d.links["wiki"] = "https://w.example/";
       }},
      {"unknown keys", R"({"theme": {"dark": true}, "defaultChannel": "test"})",
       [](Defaults& d) { d.default_channel = "test"; }},
      {"white space around", " \r\n\t{\"defaultChannel\": \"test\"}\r\n ",
       [](Defaults& d) { d.default_channel = "test"; }},
      // Any fault ignores the whole file, valid keys included.
      {"syntax error", R"({"baseUrl": "https://a.example", "channels": ["x"],})", [](Defaults&) {}},
      {"key twice", R"({"channels": ["beta"], "baseUrl": "https://a.example", "baseUrl": "https://b.example"})",
       [](Defaults&) {}},
      {"wrong type", R"({"baseUrl": "https://a.example", "channels": "beta"})", [](Defaults&) {}},
      {"link of another type", R"({"baseUrl": "https://a.example", "links": {"site": 1}})", [](Defaults&) {}},
      {"array of three", R"(["https://a.example", null, null])", [](Defaults&) {}},
      {"array of five", R"(["https://a.example", null, null, null, null])", [](Defaults&) {}},
      {"text after the document", R"({"baseUrl": "https://a.example"} {})", [](Defaults&) {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"baseUrl\": \"https://a.example\"}", [](Defaults&) {}},
      {"not UTF-8", "{\"note\": \"\xFF\", \"baseUrl\": \"https://a.example\"}", [](Defaults&) {}},
      {"not an object", "\"https://a.example\"", [](Defaults&) {}},
      {"empty file", "", [](Defaults&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    override_file(c.file);
    Defaults expected = builtin;
    c.change(expected);
    EXPECT_EQ(launcher::load_config(exe_dir()), expected);
  }
}

TEST_F(Folders, OverrideMissingOrUnreadable) {
  const Defaults builtin = launcher::builtin_defaults();
  EXPECT_EQ(launcher::load_config(exe_dir()), builtin);
  fs::create_directories(exe_dir() / "launcher.config.json");
  EXPECT_EQ(launcher::load_config(exe_dir()), builtin);
}

TEST_F(Folders, OverrideReadAnewEachTime) {
  override_file(R"({"defaultChannel": "test"})");
  EXPECT_EQ(launcher::load_config(exe_dir()).default_channel, "test");
  override_file(R"({"defaultChannel": "beta"})");
  EXPECT_EQ(launcher::load_config(exe_dir()).default_channel, "beta");
}

TEST_F(Folders, LinksStayOrderedByName) {
  override_file(
      R"({"links": {"zeta": "https://z.example/", "Beta": "https://b.example/", "alpha": "https://a.example/"}})");
  Strings names;
  for (const auto& [name, url] : launcher::load_config(exe_dir()).links) names.push_back(name);
  EXPECT_EQ(names, (Strings{"Beta", "alpha", "discord", "site", "zeta"}));
}

// ---- folders ----

TEST(ProductFolder, FromEnvironmentValue) {
  const fs::path temp = "/var/tmp/x";
  EXPECT_EQ(launcher::app_data_dir(fs::path("/home/u/AppData/Local"), temp),
            fs::path("/home/u/AppData/Local/Tolvaren"));
  EXPECT_EQ(launcher::app_data_dir(fs::path(""), temp), fs::path("Tolvaren"));
  EXPECT_EQ(launcher::app_data_dir(std::nullopt, temp), fs::path("/var/tmp/x/Tolvaren"));
}

TEST(ProductFolder, ReadsTheEnvironment) {
#ifdef _WIN32
  // The temporary folder is GetTempPath2W's or GetTempPathW's, which read TMP first.
  const std::string local_dir = R"(C:\srv\local)", tmp_name = "TMP", tmp_dir = R"(C:\srv\tmp\)";
  testsupport::ScopedEnv local("LOCALAPPDATA");
  testsupport::ScopedEnv tmp(tmp_name);
  local.set(local_dir);
  EXPECT_EQ(launcher::app_data_dir(), fs::path(local_dir) / "Tolvaren");
  EXPECT_EQ(launcher::launcher_dir(), fs::path(local_dir) / "Tolvaren" / "launcher");
  EXPECT_EQ(launcher::cache_dir(), fs::path(local_dir) / "Tolvaren" / "launcher" / "cache");
  EXPECT_EQ(launcher::settings_path(), fs::path(local_dir) / "Tolvaren" / "launcher" / "settings.json");
  local.set("");
  EXPECT_EQ(launcher::app_data_dir(), fs::path("Tolvaren"));
  local.set(std::nullopt);
  tmp.set(tmp_dir);
  EXPECT_EQ(launcher::app_data_dir(), fs::path(tmp_dir) / "Tolvaren");
#else
  // The variables that decide the folder, restored afterwards; nullptr means unset.
  const char* const names[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME", "TMPDIR"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    const char* tmp;
    const char* product;    // app_data_dir
    const char* user_data;  // platform::user_data_dir, which also stands in for APPDATA; none when null
  };
  const Case cases[] = {
      {"/srv/local", "/srv/xdg", "/home/u", "/srv/tmp", "/srv/local/Tolvaren", "/srv/xdg"},
      {"", "/srv/xdg", "/home/u", nullptr, "Tolvaren", "/srv/xdg"},
      // Linux keeps the product folder where it survives a reboot: the XDG data folder.
      {nullptr, "/srv/xdg", "/home/u", "/srv/tmp", "/srv/xdg/Tolvaren", "/srv/xdg"},
      {nullptr, nullptr, "/home/u", "/srv/tmp", "/home/u/.local/share/Tolvaren", "/home/u/.local/share"},
      {nullptr, "", "/home/u", nullptr, "/home/u/.local/share/Tolvaren", "/home/u/.local/share"},
      {nullptr, "xdg/relative", "/home/u", nullptr, "/home/u/.local/share/Tolvaren", "/home/u/.local/share"},
      // Without a home of its own the user gets the temporary folder, as on Windows.
      {nullptr, nullptr, nullptr, "/srv/tmp", "/srv/tmp/Tolvaren", nullptr},
      {nullptr, nullptr, "home/relative", nullptr, "/tmp/Tolvaren", nullptr},
  };
  for (const Case& c : cases) {
    const char* values[] = {c.local, c.xdg, c.home, c.tmp};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (values[i]) ::setenv(names[i], values[i], 1);
      else ::unsetenv(names[i]);
    }
    const std::string label = std::string("LOCALAPPDATA=") + (c.local ? c.local : "(unset)") +
                              " XDG_DATA_HOME=" + (c.xdg ? c.xdg : "(unset)") +
                              " HOME=" + (c.home ? c.home : "(unset)");
    EXPECT_EQ(launcher::app_data_dir(), fs::path(c.product)) << label;
    EXPECT_EQ(launcher::launcher_dir(), fs::path(c.product) / "launcher") << label;
    EXPECT_EQ(launcher::cache_dir(), fs::path(c.product) / "launcher" / "cache") << label;
    EXPECT_EQ(launcher::settings_path(), fs::path(c.product) / "launcher" / "settings.json") << label;
    EXPECT_EQ(platform::user_data_dir(), c.user_data ? std::optional<fs::path>(c.user_data) : std::nullopt) << label;
  }

  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
#endif
}

TEST(ExecutableFolder, ParentOrDot) {
  EXPECT_EQ(launcher::exe_dir(std::nullopt), fs::path("."));
  EXPECT_EQ(launcher::exe_dir(fs::path("/opt/tolvaren/launcher")), fs::path("/opt/tolvaren"));
  EXPECT_EQ(launcher::exe_dir(fs::path("launcher")), fs::path("."));
  EXPECT_EQ(launcher::exe_dir(fs::path("/")), fs::path("."));
  // The running test binary lies in the build folder's tests folder.
  EXPECT_EQ(launcher::exe_dir(), fs::canonical(platform::current_exe_path().value()).parent_path());
}

// ---- effective values ----

TEST(EffectiveBaseUrl, OverrideUnlessBlank) {
  Defaults config;
  config.base_url = "https://cfg.example";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://cfg.example"},
      {"", "https://cfg.example"},
      {" \t\r\n", "https://cfg.example"},
      {"\u3000\u00a0", "https://cfg.example"},  // Unicode white space, not only ASCII
      {"https://o.example", "https://o.example"},
      {"  https://o.example/ ", "  https://o.example/ "},  // returned as stored
  };
  for (const auto& [override_text, expected] : cases) {
    Settings settings;
    settings.base_url_override = override_text;
    EXPECT_EQ(launcher::effective_base_url(config, settings), expected) << override_text.value_or("<none>");
  }
}

TEST_F(Folders, EffectiveInstallDir) {
  // Nothing installed and the executable folder writable: the default is "game" beside it.
  Settings settings;
  EXPECT_EQ(launcher::effective_install_dir(settings, places_), exe_game());
  settings.install_dir = fs::path("games") / "x";
  EXPECT_EQ(launcher::effective_install_dir(settings, places_), exe_game());
  settings.install_dir = kAbsoluteFolder;
  EXPECT_EQ(launcher::effective_install_dir(settings, places_), kAbsoluteFolder);
  // A stored folder of a refused form counts as none.
  fs::path with_nul = kAbsoluteFolder;
  with_nul += fs::path::string_type(1, fs::path::value_type(0));
  settings.install_dir = with_nul;
  EXPECT_EQ(launcher::effective_install_dir(settings, places_), exe_game());
#ifdef _WIN32
  // A network folder stored earlier serves as stored, and so does every name that Win32 reads as
  // the engine's extended paths do; a name that Win32 reads otherwise, or a step that the extended
  // form would take literally, counts as none.
  const struct {
    const wchar_t* stored;
    bool used;
  } cases[] = {
      {LR"(\\tolvaren.invalid\share\Jogos)", true},
      {LR"(\\?\UNC\tolvaren.invalid\share\Jogos)", true},
      {LR"(C:\Jogos \Tolvaren)", true},
      {LR"(C:\Jogos\nul\)", true},
      {LR"(C:\Jogos\nul .txt\x)", true},
      {LR"(C:\Jogos\Tolvaren.)", false},
      {LR"(C:\Jogos.\Tolvaren)", false},
      {LR"(C:\Jogos\COM1)", false},
      {LR"(\\tolvaren.invalid\share\Tolvaren.)", false},
      // The extended form would take these steps as names.
      {LR"(\\?\C:\Jogos\..\x)", false},
      {LR"(\\?\C:\Jogos\\)", false},
  };
  for (const auto& c : cases) {
    settings.install_dir = fs::path(c.stored);
    EXPECT_EQ(launcher::effective_install_dir(settings, places_), c.used ? fs::path(c.stored) : exe_game())
        << launcher::display_text(c.stored);
  }
#endif
}

// ---- default install folder ----

TEST_F(Folders, DefaultInstallDirChoice) {
  struct Case {
    const char* name;
    std::vector<fs::path> update_dirs;  // ".update" folders created for the case
    std::string override_text;          // "" for no override file
    bool expect_exe;
  };
  const Case cases[] = {
      {"nothing installed, writable", {}, "", true},
      {"executable candidate installed", {exe_game()}, "", true},
      {"both installed: the executable candidate first", {exe_game(), app_game()}, "", true},
      {"only the app-data candidate installed", {app_game()}, "", false},
      {"app-data sibling of the channel test", {places_.app_data_dir / "game-test"}, "", false},
      {"executable sibling of a channel named by the override",
       {app_game(), exe_dir() / "game-beta"},
       R"({"channels": ["beta"]})",
       true},
      {"sibling of a channel the configuration does not know", {exe_dir() / "game-beta"}, "", true},
      {"unknown sibling beside an installed app-data candidate", {app_game(), exe_dir() / "game-beta"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& dir : c.update_dirs) fs::create_directories(dir / ".update");
    if (!c.override_text.empty()) override_file(c.override_text);
    EXPECT_EQ(launcher::default_install_dir(places_), c.expect_exe ? exe_game() : app_game());
    for (const fs::path& dir : c.update_dirs) fs::remove_all(dir);
    fs::remove(exe_dir() / "launcher.config.json");
  }
}

TEST_F(Folders, UpdateEntryThatIsAFileIsNoInstallation) {
  write_file(app_game() / ".update", "x");
  EXPECT_FALSE(launcher::has_update_dir(app_game()));
  EXPECT_EQ(launcher::default_install_dir(places_), exe_game());
}

TEST_F(Folders, WriteTestLeavesNothingBehind) {
  const auto before = names_in(exe_dir());
  EXPECT_EQ(launcher::default_install_dir(places_), exe_game());
  EXPECT_EQ(names_in(exe_dir()), before);
}

TEST_F(Folders, WriteTestFailures) {
  {
    SCOPED_TRACE("a file of the write-test name is left behind");
    write_file(exe_dir() / write_test_name(), "old");
    EXPECT_EQ(launcher::default_install_dir(places_), app_game());
    EXPECT_EQ(testsupport::read_text_file(exe_dir() / write_test_name()), "old");
    fs::remove(exe_dir() / write_test_name());
  }
  {
    SCOPED_TRACE("the executable folder does not exist");
    const Places gone{root_.path() / "gone", places_.app_data_dir};
    EXPECT_EQ(launcher::default_install_dir(gone), places_.app_data_dir / "game");
  }
}

TEST_F(Folders, ReadOnlyExecutableFolder) {
  fs::permissions(exe_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  const bool ignored = permissions_ignored(exe_dir());
  const fs::path chosen = launcher::default_install_dir(places_);
  fs::permissions(exe_dir(), fs::perms::owner_all);
  if (ignored) GTEST_SKIP() << "this user writes into read-only folders";
  EXPECT_EQ(chosen, app_game());
}

TEST_F(Folders, OverlappingWriteTestsAgree) {
  std::vector<std::future<fs::path>> results;
  for (int i = 0; i < 8; ++i)
    results.push_back(std::async(std::launch::async, [this] {
      fs::path last;
      for (int j = 0; j < 50; ++j) last = launcher::default_install_dir(places_);
      return last;
    }));
  for (auto& r : results) EXPECT_EQ(r.get(), exe_game());
  EXPECT_FALSE(fs::exists(exe_dir() / write_test_name()));
}

// ---- install-folder rules ----

TEST(AbsolutePath, WindowsAndPosixFlavours) {
  using tvcore::PathFlavor;
  struct Case {
    std::string_view text;
    bool windows;
    bool posix;
  };
  const Case cases[] = {
      {R"(C:\Jogos)", true, false},
      {"C:/Jogos", true, false},
      {R"(z:\)", true, false},
      {"C:Jogos", false, false},
      {"C:", false, false},
      {R"(\Jogos)", false, false},
      {"/Jogos", false, true},
      {R"(1:\Jogos)", false, false},
      {R"(\\server\share)", true, false},
      {R"(\\server\share\Jogos)", true, false},
      {"//server/share", true, true},
      {R"(\\server)", false, false},
      {R"(\\server\)", false, false},
      {R"(\\server\\share)", false, false},
      {R"(\\.\C:\Jogos)", true, false},
      {"//./pipe", true, true},
      {R"(\\?\C:\Jogos)", true, false},
      {R"(\\?\)", true, false},
      {"", false, false},
      {"Jogos", false, false},
      {R"(games\x)", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::is_absolute_path(c.text, PathFlavor::Windows), c.windows) << c.text;
    EXPECT_EQ(launcher::is_absolute_path(c.text, PathFlavor::Posix), c.posix) << c.text;
  }
  EXPECT_TRUE(launcher::is_absolute_path(kAbsoluteFolder));
  EXPECT_FALSE(launcher::is_absolute_path(fs::path("srv/x")));
}

TEST(ValidateInstallDir, Cases) {
  TempDir root;
  const fs::path& r = root.path();
  fs::create_directories(r / "empty");
  write_file(r / "file.txt", "x");
  write_file(r / "foreign" / "notes.txt", "x");
  fs::create_directories(r / "engine" / ".update");
  write_file(r / "engine" / "other.txt", "x");
  write_file(r / "client" / "otclient.exe", "MZ");
  fs::create_directories(r / "fake-client" / "otclient.exe");
  write_file(r / "update-file" / ".update", "x");
  // The link cases only where links can be made (not under Wine).
  const bool links = testsupport::symlinks_work(r);
  if (links) {
    fs::create_directories(r / "linked");
    testsupport::make_directory_symlink(r / "engine" / ".update", r / "linked" / ".update");
    fs::create_directories(r / "linked-client");
    testsupport::make_symlink(r / "client" / "otclient.exe", r / "linked-client" / "otclient.exe");
    testsupport::make_directory_symlink(r / "empty", r / "link-to-empty");
    testsupport::make_symlink(r / "file.txt", r / "link-to-file");
    testsupport::make_symlink(r / "nowhere", r / "dangling");
  }

  const std::string refused = "Escolha uma pasta vazia ou uma instalação existente do Tolvaren.";
  struct Case {
    fs::path path;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {fs::path("games") / "x", "O caminho precisa ser absoluto."},
      {"relative-that-does-not-exist", "O caminho precisa ser absoluto."},
      {r / "missing" / "deeper", std::nullopt},
      {r / "file.txt", "O caminho não é uma pasta."},
      {r / "empty", std::nullopt},
      {r / "foreign", refused},
      {r / "engine", std::nullopt},
      {r / "client", std::nullopt},
      {r / "fake-client", refused},
      {r / "update-file", refused},
      {r / "linked", std::nullopt},
      {r / "linked-client", std::nullopt},
      {r / "link-to-empty", std::nullopt},
      {r / "link-to-file", "O caminho não é uma pasta."},
      {r / "dangling", std::nullopt},
  };
  const std::set<std::string> through_links = {"linked", "linked-client", "link-to-empty", "link-to-file", "dangling"};
  for (const Case& c : cases) {
    if (!links && through_links.contains(c.path.filename().string())) continue;
    EXPECT_EQ(launcher::validate_install_dir(c.path), c.reason) << c.path;
  }
}

// Forms refused whatever the disk holds: a NUL (the system would stop reading the path there)
// and, in the Windows sense, network and device forms, the steps that an extended path would take
// literally, the names that Win32 rewrites and a folder too deep for the game to start in.
TEST(InstallDirForm, RefusedForms) {
  using tvcore::PathFlavor;
  const std::string nul(launcher::kNulInFolderText);
  const std::string network(launcher::kNetworkFolderText);
  const std::string literal(launcher::kLiteralStepsText);
  const std::string ambiguous(launcher::kAmbiguousFolderNameText);
  const std::string deep(launcher::kDeepFolderText);
  struct Case {
    std::string text;
    std::optional<std::string> windows;
    std::optional<std::string> posix;
  };
  const Case cases[] = {
      {R"(C:\Jogos\Tolvaren)", std::nullopt, std::nullopt},
      {"C:/Jogos", std::nullopt, std::nullopt},
      {R"(\\?\C:\Jogos)", std::nullopt, std::nullopt},
      {"/home/ana/Jogos", std::nullopt, std::nullopt},
      {R"(\\server\share\Jogos)", network, std::nullopt},
      {"//server/share", network, std::nullopt},
      {R"(\/server\share)", network, std::nullopt},
      {R"(\\?\UNC\server\share)", network, std::nullopt},
      {R"(\\.\C:\Jogos)", network, std::nullopt},
      {R"(\\.\pipe\x)", network, std::nullopt},
      {R"(\\?\)", network, std::nullopt},
      {R"(\\?\Volume{0}\Jogos)", network, std::nullopt},
      {"//?/C:/Jogos", network, std::nullopt},
      {std::string("C:\\Jogos\0\\x", 11), nul, nul},
      {std::string("/jogos\0/x", 9), nul, nul},
      // What only the classic form resolves, which the extended form would take as part of a name.
      {R"(\\?\C:\Jogos\..\x)", literal, std::nullopt},
      {R"(\\?\C:\Jogos\.\x)", literal, std::nullopt},
      {R"(\\?\C:\Jogos/x)", literal, std::nullopt},
      {R"(\\?\C:\Jogos\\x)", literal, std::nullopt},
      // Names that Win32's normalisation rewrites while the extended form keeps them: the last one
      // ending in a dot or a space or being a device name, another one ending in a dot. Only names
      // count, not the drive, server, share or what follows "\\?\".
      {R"(C:\Jogos\Tolvaren.)", ambiguous, std::nullopt},
      {R"(C:\Jogos\Tolvaren.\)", ambiguous, std::nullopt},
      {R"(C:\Jogos\Tolvaren )", ambiguous, std::nullopt},
      {"C:/Jogos/Tolvaren...", ambiguous, std::nullopt},
      {R"(C:\Jogos.\Tolvaren)", ambiguous, std::nullopt},
      {R"(C:\Jogos..\Tolvaren)", ambiguous, std::nullopt},
      {R"(C:\Jogos\COM1)", ambiguous, std::nullopt},
      {R"(C:\Jogos\nul .txt)", ambiguous, std::nullopt},
      {R"(C:\Jogos\lpt¹)", ambiguous, std::nullopt},
      {R"(\\?\C:\Jogos\Tolvaren.)", ambiguous, std::nullopt},
      {R"(\\?\C:\Jogos\aux)", ambiguous, std::nullopt},
      // Win32 reads these as the extended form does.
      {R"(C:\Meus Jogos \Tolvaren)", std::nullopt, std::nullopt},
      {R"(C:\aux\Tolvaren)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\con.x\Tolvaren)", std::nullopt, std::nullopt},
      {R"(C:\lpt¹\Tolvaren)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\.\Tolvaren\..\x)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\.Tolvaren\console\com10)", std::nullopt, std::nullopt},
      // A final separator keeps a final space and a device name; "." takes it away again.
      {R"(C:\Jogos\Tolvaren \)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\nul\)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\nul\.)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\Tolvaren \.)", ambiguous, std::nullopt},
      // The deepest folder the game can be started from, with room for the channel folders beside it.
      {"C:\\" + std::string(157, 'x'), std::nullopt, std::nullopt},
      {"C:\\" + std::string(158, 'x'), deep, std::nullopt},
      {"\\\\?\\C:\\" + std::string(157, 'x') + "\\", std::nullopt, std::nullopt},
      {"C:\\" + std::string(140, 'x') + "\\" + std::string(9, 'y') + "\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7",
       std::nullopt, std::nullopt},  // characters, not bytes
      {"C:\\" + std::string(150, 'x') + "\\..\\" + std::string(150, 'y'), std::nullopt, std::nullopt},
      {"/home/ana/Tolvaren.", ambiguous, std::nullopt},
      {R"(\\server\share\Tolvaren.)", network, std::nullopt},  // the form is reported first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::install_dir_form_refusal(c.text, PathFlavor::Windows), c.windows) << c.text;
    EXPECT_EQ(launcher::install_dir_form_refusal(c.text, PathFlavor::Posix), c.posix) << c.text;
  }
}

// A folder already in use serves where it is, on another machine too, with the names it has: the
// default folder and the channel folders beside a folder in use are not the player's choice. Only
// a NUL, which no system call reads past, is refused.
TEST(InstallDirForm, FoldersInUse) {
  using launcher::FolderOrigin;
  using tvcore::PathFlavor;
  const std::string cases[] = {
      R"(\\nas\jogos\Tolvaren)",         R"(\\?\UNC\nas\jogos\Tolvaren)", R"(\\.\C:\Jogos)",
      R"(\\nas\jogos\Tolvaren.)",        R"(\\?\UNC\nas\jogos\nul .txt)", R"(\\.\C:\Jogos\PRN)",
      R"(D:\Jogos.\Tolvaren\game-test)", R"(\\?\C:\Jogos\..\x)",          "C:\\" + std::string(190, 'x'),
  };
  for (const std::string& text : cases)
    EXPECT_EQ(launcher::install_dir_form_refusal(text, PathFlavor::Windows, FolderOrigin::InUse), std::nullopt) << text;
  // Even a folder in use must be one that the game can be started from.
  const std::string deep = "C:\\" + std::string(191, 'x');
  EXPECT_EQ(launcher::install_dir_form_refusal(deep, PathFlavor::Windows, FolderOrigin::InUse),
            std::string(launcher::kDeepFolderText));
  EXPECT_EQ(launcher::install_dir_form_refusal(deep, PathFlavor::Posix, FolderOrigin::InUse), std::nullopt);
  EXPECT_EQ(
      launcher::install_dir_form_refusal(std::string("\\\\nas\\jogos\0", 12), PathFlavor::Windows, FolderOrigin::InUse),
      std::string(launcher::kNulInFolderText));
}

// What keeps a stored folder from being used, named for the diagnostic line: a NUL anywhere, and in
// the Windows sense what the extended form would take literally and a name that Win32's reading
// rewrites. A network folder is used, and so is every other name that Win32 reads as the engine
// does.
TEST(InstallDirForm, StoredFolders) {
  using tvcore::PathFlavor;
  const std::string nul = "it holds a NUL character";
  const std::string name =
      "Win32 reads one of its names otherwise: the last one ends in a dot or a space or is a device name, or another "
      "one ends in a dot";
  const std::string literal =
      R"(after \\?\ the system takes every name literally, and one of them is "." or "..", holds a "/" or is empty)";
  struct Case {
    std::string text;
    std::optional<std::string> windows, posix;
  };
  const Case cases[] = {
      {R"(C:\Jogos\Tolvaren)", std::nullopt, std::nullopt},
      {R"(\\nas\jogos\Tolvaren)", std::nullopt, std::nullopt},
      {R"(\\?\UNC\nas\jogos\Tolvaren)", std::nullopt, std::nullopt},
      {R"(\\.\C:\Jogos)", std::nullopt, std::nullopt},
      {R"(D:\Meus Jogos \Tolvaren)", std::nullopt, std::nullopt},
      {R"(D:\aux\Tolvaren)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\COM9 .log\x)", std::nullopt, std::nullopt},
      // Names inside network and device paths are no devices.
      {R"(\\nas\jogos\aux)", std::nullopt, std::nullopt},
      {R"(\\?\UNC\nas\jogos\nul .txt)", std::nullopt, std::nullopt},
      {R"(\\.\C:\Jogos\PRN)", std::nullopt, std::nullopt},
      // What the extended form would take literally names no folder that the player sees.
      {R"(\\?\C:\Jogos\..\x)", literal, std::nullopt},
      {R"(\\?\C:\Jogos\.)", literal, std::nullopt},
      {R"(\\?\C:\Jogos/x)", literal, std::nullopt},
      {R"(\\?\C:\Jogos\\)", literal, std::nullopt},
      {R"(\\?\C:\Jogos\)", std::nullopt, std::nullopt},
      {R"(C:\Jogos\Tolvaren.)", name, std::nullopt},
      {R"(C:\Jogos\COM9 .log)", name, std::nullopt},
      {R"(C:\Jogos.\x)", name, std::nullopt},
      {R"(\\nas\jogos\Tolvaren )", name, std::nullopt},
      {"/jogos/Tolvaren.", name, std::nullopt},
      {std::string("/jogos\0/x", 9), nul, nul},
      {std::string("C:\\Jogos\0.", 10), nul, nul},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::stored_install_dir_fault(c.text, PathFlavor::Windows), c.windows) << c.text;
    EXPECT_EQ(launcher::stored_install_dir_fault(c.text, PathFlavor::Posix), c.posix) << c.text;
  }
}

TEST(ValidateInstallDir, RefusedFormsAreNotLookedAt) {
  TempDir root;
  fs::create_directories(root.path() / "empty");
  // The part before the NUL is an empty folder, which the system alone would accept.
  fs::path with_nul = root.path() / "empty";
  with_nul += fs::path::string_type(1, fs::path::value_type(0)) + fs::path("junk").native();
  EXPECT_EQ(launcher::validate_install_dir(with_nul), std::string(launcher::kNulInFolderText));
#ifdef _WIN32
  const std::string network(launcher::kNetworkFolderText);
  EXPECT_EQ(launcher::validate_install_dir(fs::path(LR"(\\tolvaren.invalid\share\Jogos)")), network);
  EXPECT_EQ(launcher::validate_install_dir(fs::path(LR"(\\?\UNC\tolvaren.invalid\share)")), network);
  EXPECT_EQ(launcher::validate_install_dir(fs::path(LR"(\\.\NUL)")), network);
  EXPECT_EQ(launcher::validate_install_dir(fs::path(LR"(\\?\)" + (root.path() / "empty").native())), std::nullopt);
  // A device name is refused before the check could open the device.
  const std::string ambiguous(launcher::kAmbiguousFolderNameText);
  EXPECT_EQ(launcher::validate_install_dir(root.path() / "empty" / "nul .txt"), ambiguous);
  EXPECT_EQ(launcher::validate_install_dir(root.path() / "empty" / "Tolvaren."), ambiguous);
  // A network folder already in use is looked at: one that cannot be reached is accepted, as any
  // folder whose metadata cannot be read.
  EXPECT_EQ(launcher::validate_install_dir(fs::path(LR"(\\tolvaren.invalid\share\Jogos-test)"),
                                           launcher::FolderOrigin::InUse),
            std::nullopt);
#endif
}

TEST(ValidateInstallDir, UnlistableFolderGivesTheSystemText) {
  TempDir root;
  const fs::path locked = root.path() / "locked";
  write_file(locked / "a.txt", "x");
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  const bool listable = fs::directory_iterator(locked, ec) != fs::directory_iterator() || !ec;
  const auto reason = launcher::validate_install_dir(locked);
  fs::permissions(locked, fs::perms::owner_all);
  if (listable) GTEST_SKIP() << "this user lists folders without read permission";
  EXPECT_EQ(reason, "Permission denied (os error 13)");
}

// ---- keys ----

TEST(PublicKeys, ParseOne) {
  testsupport::TestSigner signer;
  const std::string good = signer.public_key_base64();
  std::array<std::uint8_t, 32> not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  std::array<std::uint8_t, 32> y_is_p{};
  y_is_p.fill(0xFF);
  y_is_p[0] = 0xED;
  y_is_p[31] = 0x7F;
  const std::vector<std::uint8_t> short_key(31, 7);
  const std::vector<std::uint8_t> long_key(33, 7);

  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {good, std::nullopt},
      {"  " + good + "  ", std::nullopt},
      {good + "\n", std::nullopt},
      {"\u2003" + good + "\r\n", std::nullopt},
      {"abc", "public key is not valid base64"},
      {"", "public key must be 32 bytes"},
      {good.substr(0, 20) + " " + good.substr(20), "public key is not valid base64"},
      {good.substr(0, 43), "public key is not valid base64"},
      {testsupport::base64_encode(short_key), "public key must be 32 bytes"},
      {testsupport::base64_encode(long_key), "public key must be 32 bytes"},
      {testsupport::base64_encode(not_a_point), "invalid public key"},
      {testsupport::base64_encode(y_is_p), "invalid public key"},
  };
  for (const auto& [text, error] : cases) {
    auto key = launcher::parse_public_key(text);
    if (error) {
      ASSERT_FALSE(key) << text;
      EXPECT_EQ(key.error(), *error) << text;
    } else {
      ASSERT_TRUE(key) << text << ": " << key.error();
      EXPECT_EQ(key->encoding(), signer.public_key_bytes());
    }
  }
}

TEST(PublicKeys, ParseListKeepsOrderAndDropsFailures) {
  testsupport::TestSigner first;
  testsupport::TestSigner second;
  const std::vector<std::uint8_t> short_key(31, 7);
  EXPECT_TRUE(launcher::parse_public_keys({}).empty());
  const Strings texts = {"abc", first.public_key_base64(), testsupport::base64_encode(short_key),
                         " " + second.public_key_base64() + "\n", first.public_key_base64()};
  const auto keys = launcher::parse_public_keys(texts);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].encoding(), first.public_key_bytes());
  EXPECT_EQ(keys[1].encoding(), second.public_key_bytes());
  EXPECT_EQ(keys[2].encoding(), first.public_key_bytes());
}
