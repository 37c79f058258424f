// The main-thread commands: play with its checks, arguments and after-play step, the link and
// folder openers (recording programs first on PATH), close_game, get_info and the ASCII-safe
// game user folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "command_fixture.hpp"
#include "launcher/commands.hpp"
#include "launcher/play.hpp"
#include "platform/entry.hpp"
#include "tvcore/index.hpp"
#include "tvcore/paths.hpp"
#include "tolvaren_version.h"

#ifdef _WIN32
#include "full_path_name.hpp"
#include "platform/long_path.hpp"
#endif

namespace fs = std::filesystem;
#ifdef _WIN32
namespace winpath = platform::winpath;
#endif
using testsupport::Outcome;
using testsupport::utf8;

namespace {

class SyncCommands : public testsupport::CommandTest {
 public:
#ifdef _WIN32
  static constexpr const char* kClientName = "client.exe";
#else
  static constexpr const char* kClientName = "client";
#endif

  // Installs a recording client in `dir` as the engine installs it (on Linux readable, not
  // executable). It writes the number of its arguments, each argument and then its working
  // folder, one a line, to run_file(); on Windows that is echo_args.exe.
  void install_client(const fs::path& dir, const std::string& channel, std::vector<std::string> args = {},
                      std::string working_dir = ".", std::string exe = std::string("bin/") + kClientName) {
    tvcore::InstalledState installed;
    installed.version = "1.0.0";
    installed.channel = channel;
    installed.client = {exe, std::move(args), std::move(working_dir)};
    ASSERT_TRUE(tvcore::save_installed_state(dir, installed));
    const fs::path client = dir / "bin" / kClientName;
#ifdef _WIN32
    testsupport::write_file(client, stand_in_program());
    run_file_ = client.parent_path() / "args.txt";
#else
    testsupport::write_file(client, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd -P; } > '" +
                                        utf8(run_file()) + ".tmp' && mv '" + utf8(run_file()) + ".tmp' '" +
                                        utf8(run_file()) + "'\n");
    fs::permissions(client,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
  }
  fs::path run_file() const { return run_file_; }

  // What the client records for `lines`: its arguments and then its working folder, a line each.
  static std::string recorded(std::string lines) {
    const auto count = std::count(lines.begin(), lines.end(), '\n') - 1;
#ifdef _WIN32
    std::replace(lines.begin(), lines.end(), '/', '\\');
#endif
    return std::to_string(count) + "\n" + lines;
  }

 private:
  fs::path run_file_ = root.path() / "run.txt";
};

TEST_F(SyncCommands, PlayStartsTheInstalledClient) {
  struct Case {
    const char* name;
    std::vector<std::string> open;  // the channels the built-in list opens
    std::optional<launcher::AfterPlay> after_play;
    std::string working_dir;
    std::string expected;  // the client's lines, with {channel} for the channel folder
    bool minimised;
  };
  const fs::path roaming = roaming_dir();
  const Case cases[] = {
      {"default channel, after-play unset", {"live", "test"}, std::nullopt, ".", "-x\nsecond arg\n{channel}\n", false},
      {"default channel, close",
       {"live", "test"},
       launcher::AfterPlay::Close,
       "data",
       "-x\nsecond arg\n{channel}/data\n",
       false},
      {"only test open, minimise",
       {"test"},
       launcher::AfterPlay::Minimize,
       ".",
       "--user-dir=" + utf8(roaming / "Tolvaren-test") + "\n-x\nsecond arg\n{channel}\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir());
    fs::remove_all(test_dir());
    fs::remove(run_file());
    const bool test_channel = c.open.size() == 1;
    const fs::path channel_dir = test_channel ? test_dir() : install_dir();
    install_client(channel_dir, test_channel ? "test" : "live", {"-x", "second arg"}, c.working_dir);
    fs::create_directories(channel_dir / "data");
    config.initial_channels = c.open;
    launcher::Settings settings = settings_in(install_dir());
    settings.after_play = c.after_play;
    start(settings);
    shell->clear();

    const Outcome outcome = call("play");
    ASSERT_TRUE(outcome.ok()) << outcome.json;
    EXPECT_EQ(outcome.json, "null");
    std::string expected = c.expected;
    expected.replace(expected.find("{channel}"), 9, utf8(fs::canonical(channel_dir)));
    EXPECT_EQ(testsupport::wait_for_record(run_file()), recorded(expected));
    EXPECT_EQ(fs::is_directory(roaming / "Tolvaren-test"), test_channel);
    if (c.minimised) {
      EXPECT_EQ(shell->minimized(), std::vector<std::string>{"main"});
      EXPECT_TRUE(shell->exits().empty());
    } else {
      EXPECT_TRUE(shell->minimized().empty());
      EXPECT_EQ(shell->exits(), std::vector<int>{0});
    }
  }
}

#ifndef _WIN32
TEST_F(SyncCommands, PlayWithoutAppDataKeepsTheUserFolderInTheUserDataFolder) {
  // Linux: with APPDATA unset the game user folder goes to the XDG data folder, like the product folder.
  const fs::path xdg = root.path() / "xdg";
  testsupport::ScopedEnv no_roaming{"APPDATA"};
  no_roaming.set(std::nullopt);
  testsupport::ScopedEnv data_home{"XDG_DATA_HOME"};
  data_home.set(utf8(xdg));
  install_client(test_dir(), "test");
  config.initial_channels = std::vector<std::string>{"test"};
  start(settings_in(install_dir()));

  const Outcome outcome = call("play");
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  EXPECT_EQ(testsupport::wait_for_record(run_file()),
            recorded("--user-dir=" + utf8(xdg / "Tolvaren-test") + "\n" + utf8(fs::canonical(test_dir())) + "\n"));
  EXPECT_TRUE(fs::is_directory(xdg / "Tolvaren-test"));
}
#endif

// LOCALAPPDATA relative: the product folder, and with it the default install folder, is
// relative to the launcher's working folder. The client started is still the installed one, in
// its channel folder, and not a file of the same relative name below the channel folder.
TEST_F(SyncCommands, PlayWithARelativeProductFolderStartsTheInstalledClient) {
  struct Case {
    const char* name;
    std::vector<std::string> open;
  };
  const Case cases[] = {{"default channel", {"live", "test"}}, {"test channel", {"test"}}};
  struct WorkingFolder {
    fs::path saved = fs::current_path();
    ~WorkingFolder() { fs::current_path(saved); }
  } restore;
  fs::current_path(root.path());
  testsupport::ScopedEnv relative_local{"LOCALAPPDATA"};
  relative_local.set("local");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool test_channel = c.open.size() == 1;
    // An installation in the product folder makes it the default install folder.
    const fs::path install = fs::path("local") / "Tolvaren" / "game";
    const fs::path channel_dir = test_channel ? fs::path("local") / "Tolvaren" / "game-test" : install;
    fs::remove_all(root.path() / "local");
    fs::remove(run_file());
    fs::create_directories(root.path() / install / ".update");
    install_client(root.path() / channel_dir, test_channel ? "test" : "live");
    // A decoy where a relative client path, looked up from the channel folder, would lead.
    const fs::path decoy = root.path() / channel_dir / channel_dir / "bin" / kClientName;
    testsupport::write_file(decoy, "#!/bin/sh\necho decoy > '" + utf8(run_file()) + "'\n");
    fs::permissions(decoy, fs::perms::owner_all);
    config.initial_channels = c.open;
    launcher::Settings settings;
    settings.version = 2;
    start(settings);

    const Outcome outcome = call("play");
    EXPECT_TRUE(outcome.ok()) << outcome.json;
    const std::string lines = testsupport::wait_for_record(run_file());
    const std::string user_arg =
        test_channel ? "--user-dir=" + utf8(roaming_dir() / "Tolvaren-test") + "\n" : std::string();
    EXPECT_EQ(lines, recorded(user_arg + utf8(fs::canonical(root.path() / channel_dir)) + "\n"));
  }
}

#ifdef _WIN32
// The stored install folder in each form that Win32 reads as the engine does: play finds the
// installation where the folder really is and starts the client there.
TEST_F(SyncCommands, PlayFindsTheInstallationInEveryFormOfTheFolder) {
  std::wstring forward = install_dir().native();
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  const struct {
    const char* name;
    fs::path stored, real;
  } cases[] = {
      {"extended", L"\\\\?\\" + install_dir().native(), install_dir()},
      {"forward slashes", forward, install_dir()},
      {"dots", root.path() / "Jogos" / "x" / ".." / "." / "Tolvaren", install_dir()},
      {"a space inside", root.path() / "Meus Jogos " / "Tolvaren", root.path() / "Meus Jogos " / "Tolvaren"},
      {"a device name inside", root.path() / "aux" / "Tolvaren", root.path() / "aux" / "Tolvaren"},
  };
  // The temporary root goes through the standard library, whose classic paths would read a last
  // name "aux" as the device and lose a final space: the platform removes those folders first.
  struct RemovedFirst {
    std::vector<fs::path> folders;
    ~RemovedFirst() {
      for (const fs::path& folder : folders) (void)platform::remove_tree(folder);
    }
  } removed_first{{root.path() / "Meus Jogos ", root.path() / "aux"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path() / "Jogos");
    install_client(c.real, "live");
    fs::remove(run_file());
    start(settings_in(c.stored));
    const Outcome outcome = call("play");
    ASSERT_TRUE(outcome.ok()) << outcome.json;
    EXPECT_EQ(testsupport::wait_for_record(run_file()), recorded(utf8(c.real) + "\n"));
  }
}
#endif

#ifdef _WIN32
// Folder texts as a player types or pastes them, each through save_settings, the stored-folder
// rule, the channel folder and play, on real folders: a text is accepted exactly where Win32's own
// reading (GetFullPathNameW) is the folder that the engine works in, and then every command uses
// that folder. A folder that exists is listed by the check, as an empty one is listed.
TEST_F(SyncCommands, FolderTextsAsWin32ReadsThem) {
  const fs::path base = root.path() / "Pastas";
  const std::wstring b = base.native();
  const std::string ambiguous(launcher::kAmbiguousFolderNameText);
  const std::string literal(launcher::kLiteralStepsText);
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring real;    // below base, where the engine works; empty for a refused text
    std::string refusal;  // for a refused text
  };
  const Case cases[] = {
      {"a final separator", b + L"\\Jogos\\", L"Jogos", ""},
      {"final forward slashes", b + L"/Jogos//", L"Jogos", ""},
      {"a parent step at the end", b + L"\\Jogos\\sub\\..", L"Jogos", ""},
      {"the extended form with a final separator", L"\\\\?\\" + b + L"\\Jogos\\", L"Jogos", ""},
      {"a final space that a separator keeps", b + L"\\Meus Jogos \\", L"Meus Jogos ", ""},
      {"a device name that a separator keeps", b + L"\\nul\\", L"nul", ""},
      {"a device name with an extension that a separator keeps", b + L"\\x\\aux .txt\\", L"x\\aux .txt", ""},
      {"a device name before a dot step", b + L"\\con\\.", L"con", ""},
      {"a final space that a dot step gives up", b + L"\\Meus Jogos \\.", L"", ambiguous},
      {"a final dot, which a separator does not keep", b + L"\\Jogos.\\", L"", ambiguous},
      {"a dot step in the extended form", L"\\\\?\\" + b + L"\\Jogos\\.", L"", literal},
      {"a doubled separator in the extended form", L"\\\\?\\" + b + L"\\Jogos\\\\", L"", literal},
  };
  // The standard library's classic paths would read some of these names otherwise: the platform
  // removes the tree.
  struct RemovedFirst {
    fs::path folder;
    ~RemovedFirst() { (void)platform::remove_tree(folder); }
  } removed_first{base};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::remove_tree(base));
    const fs::path text(c.text);
    const fs::path real = base / c.real;
    const bool accepted = !c.real.empty();
    if (accepted) {
      ASSERT_FALSE(platform::make_directories(real));
    }
    // Win32 reads the text as the engine does exactly where it is accepted.
    if (c.refusal != literal) {
      const std::wstring read = testsupport::full_path_name(c.text);
      EXPECT_EQ(
          winpath::same_path(std::wstring_view(read), std::wstring_view(platform::extended_length(text).native())),
          accepted)
          << utf8(read);
    }

    fs::remove(settings_file());
    start();
    const nlohmann::json input = {{"channel", "live"}, {"installDir", utf8(text)}, {"afterPlay", "close"}};
    const Outcome saved = call("save_settings", nlohmann::json{{"input", input}}.dump());
    if (!accepted) {
      ASSERT_EQ(saved.kind, Outcome::Kind::Rejection) << saved.json;
      EXPECT_EQ(saved.message(), c.refusal);
      // Stored by other means, the text counts as none: the default folder serves.
      start(settings_in(text));
      EXPECT_EQ(call("get_info").value().at("installDir"), utf8(exe_dir() / "game"));
      continue;
    }
    ASSERT_TRUE(saved.ok()) << saved.json;
    EXPECT_EQ(saved.value().at("installDir"), utf8(text));
    launcher::Settings settings = launcher::load_settings(settings_file());
    EXPECT_EQ(settings.install_dir, text);

    // Stored, the text serves as it stands: play finds the installation in the folder Win32
    // reads and starts the client there.
    ASSERT_FALSE(platform::make_directories(real / "bin"));
    install_client(real, "live");
    fs::remove(run_file());
    start(settings);
    EXPECT_EQ(call("get_info").value().at("installDir"), utf8(text));
    const Outcome played = call("play");
    ASSERT_TRUE(played.ok()) << played.json;
    EXPECT_EQ(testsupport::wait_for_record(run_file()), recorded(utf8(real) + "\n"));

    // The channel folder lies beside that folder, in the form that the game and Explorer get too.
    settings.channel = "test";
    start(settings);
    const fs::path channel_dir = tvcore::path_from_utf8(call("get_info").value().at("channelDir").get<std::string>());
    std::wstring beside = real.native() + L"-test";
    EXPECT_TRUE(winpath::same_path(std::wstring_view(platform::extended_length(channel_dir).native()),
                                   std::wstring_view(L"\\\\?\\" + beside)))
        << utf8(channel_dir);
    const std::wstring read = testsupport::full_path_name(platform::classic_path(channel_dir).native());
    EXPECT_TRUE(winpath::same_path(std::wstring_view(read), std::wstring_view(beside))) << utf8(read);
  }
}
#endif

TEST_F(SyncCommands, PlayRefusals) {
  struct Case {
    const char* name;
    std::function<void(SyncCommands&)> arrange;
    std::string code;
    std::string message;  // {exe} stands for the executable's path
  };
  const Case cases[] = {
      {"no channel open", [](SyncCommands& t) { t.config.initial_channels = std::vector<std::string>{}; }, "closed",
       "nenhum servidor aberto no momento"},
      {"nothing installed", [](SyncCommands&) {}, "not_installed", "o jogo ainda não foi instalado"},
      {"installed for another channel", [](SyncCommands& t) { t.install_client(t.install_dir(), "test"); },
       "not_installed", "o jogo ainda não foi instalado"},
      {"client missing",
       [](SyncCommands& t) {
         t.install_client(t.install_dir(), "live");
         fs::remove(t.install_dir() / "bin" / kClientName);
       },
       "not_installed", "{exe} não encontrado"},
      {"working folder outside the channel folder",
       [](SyncCommands& t) { t.install_client(t.install_dir(), "live", {}, "../elsewhere"); }, "invalid_manifest",
       "invalid manifest: unsafe path ../elsewhere: bad component"},
      {"client outside the channel folder",
       [](SyncCommands& t) { t.install_client(t.install_dir(), "live", {}, ".", "../client"); }, "invalid_manifest",
       "invalid manifest: unsafe path ../client: bad component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir());
    config.initial_channels = std::vector<std::string>{"live", "test"};
    c.arrange(*this);
    start();
    shell->clear();
    const Outcome outcome = call("play");
    ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
    EXPECT_EQ(outcome.code(), c.code);
    std::string message = c.message;
    if (auto at = message.find("{exe}"); at != std::string::npos)
      message.replace(at, 5, utf8(install_dir() / "bin" / kClientName));
    EXPECT_EQ(outcome.message(), message);
    EXPECT_TRUE(shell->exits().empty());
    EXPECT_FALSE(fs::exists(run_file()));
  }
}

TEST_F(SyncCommands, OpenLinkHandsTheNormalisedAddressToTheOpener) {
  const struct {
    const char* url;
    const char* code;     // empty: opened
    const char* message;  // or the opened address
  } cases[] = {
      {"HTTP://EXAMPLE.COM", "", "http://example.com/"},
      {"https://Tolvaren.example/news?id=1#top", "", "https://tolvaren.example/news?id=1#top"},
      {"ftp://example.com/file", "url", "apenas links http(s)"},
      {"file:///etc/passwd", "url", "apenas links http(s)"},
      {"javascript:alert(1)", "url", "apenas links http(s)"},
      {"not a url", "url", nullptr},
  };
  std::string opened;
  for (const auto& c : cases) {
    // Where the opener is the system's own, an address that passes is not handed to it: that
    // would open the tester's browser.
    if (!kOpenersRecorded && *c.code == '\0') continue;
    const std::string args = nlohmann::json{{"url", c.url}}.dump();
    const Outcome outcome = call("open_link", args);
    if (*c.code == '\0') {
      ASSERT_TRUE(outcome.ok()) << c.url << ": " << outcome.json;
      opened += std::string(c.message) + "\n";
      EXPECT_EQ(wait_for_log("xdg-open", opened.size()), opened) << c.url;
    } else {
      ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection) << c.url;
      EXPECT_EQ(outcome.code(), c.code);
      if (c.message) EXPECT_EQ(outcome.message(), c.message);
      else EXPECT_FALSE(outcome.message().empty());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tool_log("xdg-open"), opened);
}

TEST_F(SyncCommands, OpenInstallDirCreatesAndShowsTheChannelFolder) {
  config.initial_channels = std::vector<std::string>{"test"};
  start();
  const Outcome outcome = call("open_install_dir");
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  EXPECT_TRUE(fs::is_directory(test_dir()));
  const std::string line = utf8(test_dir()) + "\n";
  if (kOpenersRecorded) {
    EXPECT_EQ(wait_for_log("xdg-open", line.size()), line);
  }

  // A channel folder that cannot be made: a file stands where its parent would be.
  fs::remove_all(root.path() / "Jogos");
  testsupport::write_file(root.path() / "Jogos", "a file");
  const Outcome failed = call("open_install_dir");
  ASSERT_EQ(failed.kind, Outcome::Kind::Rejection);
  EXPECT_EQ(failed.code(), "io");
}

TEST_F(SyncCommands, CloseGameWithNothingRunningIsTrueAtOnce) {
  install_client(install_dir(), "live");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(call("close_game").json, "true");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

TEST_F(SyncCommands, GetInfoCarriesThePostUpdateFlag) {
  for (const bool flag : {false, true}) {
    start(std::nullopt, flag);
    const Outcome outcome = call("get_info");
    ASSERT_TRUE(outcome.ok());
    const auto info = outcome.value();
    EXPECT_EQ(info.at("launcherVersion"), TOLVAREN_VERSION);
    EXPECT_EQ(info.at("postUpdate"), flag);
    EXPECT_EQ(info.at("installDir"), utf8(install_dir()));
    EXPECT_EQ(outcome.json.find('\n'), std::string::npos);
  }
}

TEST(AsciiSafePath, FirstRuleThatYieldsWins) {
  testsupport::TempDir root;
  const fs::path ascii_channel = root.path() / "game";
  const fs::path accented_channel = root.path() / tvcore::path_from_utf8("jogos-João");
  const fs::path accented_user = root.path() / tvcore::path_from_utf8("João") / "Tolvaren-test";
  const auto no_short = [](const fs::path&) -> std::optional<fs::path> { return std::nullopt; };
  const auto short_form = [](const fs::path&) -> std::optional<fs::path> { return fs::path("/C/JOAO~1/TOLVAR~1"); };
  const auto accented_short = [&](const fs::path&) -> std::optional<fs::path> { return accented_user; };

  EXPECT_EQ(launcher::ascii_safe_path(ascii_channel / "u", ascii_channel, no_short), ascii_channel / "u");
  EXPECT_EQ(launcher::ascii_safe_path(accented_user, ascii_channel, short_form), fs::path("/C/JOAO~1/TOLVAR~1"));
  EXPECT_FALSE(fs::exists(ascii_channel / "userdata"));
  EXPECT_EQ(launcher::ascii_safe_path(accented_user, ascii_channel, accented_short), ascii_channel / "userdata");
  EXPECT_TRUE(fs::is_directory(ascii_channel / "userdata"));
  EXPECT_EQ(launcher::ascii_safe_path(accented_user, accented_channel, no_short), accented_user);
  EXPECT_FALSE(fs::exists(accented_channel / "userdata"));
}

TEST(ChannelUserDir, NoneForTheDefaultChannel) {
  const fs::path product = "/local/Tolvaren";
  EXPECT_EQ(launcher::channel_user_dir("live", "live", fs::path("/roaming"), product), std::nullopt);
  EXPECT_EQ(launcher::channel_user_dir("live", "test", fs::path("/roaming"), product),
            fs::path("/roaming/Tolvaren-test"));
  EXPECT_EQ(launcher::channel_user_dir("live", "test", std::nullopt, product),
            fs::path("/local/Tolvaren/Tolvaren-test"));
}

}  // namespace
