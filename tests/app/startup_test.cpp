// The start-up's own steps: the post-update flag, and the channel-folder migration with its
// diagnostic line.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "command_fixture.hpp"
#include "launcher/startup.hpp"
#include "platform/spawn.hpp"
#include "tvcore/game.hpp"
#include "tvcore/index.hpp"
#include "tvcore/paths.hpp"

namespace fs = std::filesystem;
using testsupport::utf8;

namespace {

// The line's quoting of a text: backslashes and quotes get a backslash.
std::string quoted(const std::string& text) {
  // Each backslash or double quote gets one backslash in front, so the text `C:\J"x"` comes out as
  // `C:\\J\"x\"`. This matches the form `migration_line` uses for the destination path, which is
  // why the Moved test builds its expected line through here.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// `has_post_update_flag` is true only when some element equals "--post-update" byte for byte.
// Case, an "=1" suffix and a trailing space all miss, a repeated flag still counts, and element
// zero is searched too, as the last case shows.
TEST(PostUpdateFlag, OnlyTheExactArgument) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    bool set;
  } cases[] = {
      {{"launcher.exe"}, false},
      {{"launcher.exe", "--post-update"}, true},
      {{"launcher.exe", "-x", "--post-update", "y"}, true},
      {{"launcher.exe", "--post-update", "--post-update"}, true},
      {{"launcher.exe", "--Post-Update"}, false},
      {{"launcher.exe", "--post-update=1"}, false},
      {{"launcher.exe", "--post-update "}, false},
      {{"--post-update"}, true},
  };
  // Each case runs on its own, so a failure names the compared values rather than stopping the
  // loop.
  for (const auto& c : cases) EXPECT_EQ(launcher::has_post_update_flag(c.args), c.set);
}

TEST(MigrationLine, QuotesBackslashesAndQuotes) {
  // The None outcome gives an empty line, so the caller has nothing to print.
  EXPECT_EQ(launcher::migration_line(launcher::MigrationNone{}), "");
  EXPECT_EQ(launcher::migration_line(launcher::MigrationAdopted{"test"}),
            "channel folders: Adopted { channel: \"test\" }\n");
  // `path_from_utf8` turns the same literal into a native path on either platform. The expected
  // text doubles each backslash and escapes each quote: `C:\Jogos\"T"-test` becomes
  // `C:\\Jogos\\\"T\"-test`, and the line ends in a newline.
  EXPECT_EQ(launcher::migration_line(launcher::MigrationMoved{"test", tvcore::path_from_utf8(R"(C:\Jogos\"T"-test)")}),
            R"(channel folders: Moved { channel: "test", to: "C:\\Jogos\\\"T\"-test" })"
            "\n");
}

// A stored folder that cannot serve as it stands is reported once at the start, with control
// characters escaped so that the report stays one line; a relative one is ignored silently.
TEST(StoredInstallDirLine, OnlyForAnAbsoluteFolderThatCannotServe) {
  using Text = fs::path::string_type;
  // Converts UTF-8 text to the platform's own string type, so the table compares native strings on
  // wide and narrow platforms alike.
  const auto native = [](std::string_view text) { return tvcore::path_from_utf8(text).native(); };
  const std::string tail = "; using the default install folder\n";
  struct Case {
    Text stored;
    std::string line;
  };
  // A single character of value zero, appended to a path to check that an embedded NUL is reported
  // rather than cut off.
  const Text nul(1, fs::path::value_type(0));
  // An empty expected line means the stored folder is kept, or is relative and skipped without a
  // word. A report quotes the folder with backslashes doubled and control characters as `\x`
  // escapes, for example NUL as `\x00` and a newline as `\x0a`, so the report stays on one line.
  const Case cases[] = {
#ifdef _WIN32
      {native(R"(C:\Jogos\Tolvaren)"), ""},
      {native(R"(\\nas\jogos\Tolvaren)"), ""},
      {native(R"(Jogos\Tolvaren.)"), ""},
      {native(R"(C:\Jogos\Tolvaren.)"),
       R"(install folder: ignoring the stored "C:\\Jogos\\Tolvaren." (Win32 reads one of its names otherwise: the )"
       "last one ends in a dot or a space or is a device name, or another one ends in a dot)" +
           tail},
      {native(R"(D:\Meus Jogos \aux\Tolvaren)"), ""},
      {native(R"(D:\Jogos\nul\)"), ""},
      {native(R"(\\?\D:\Jogos\..\x)"),
       R"(install folder: ignoring the stored "\\\\?\\D:\\Jogos\\..\\x" (after \\?\ the system takes every name )"
       R"(literally, and one of them is "." or "..", holds a "/" or is empty))" +
           tail},
      {native(R"(C:\Jogos\)") + nul + native("\n"),
       R"(install folder: ignoring the stored "C:\\Jogos\\\x00\x0a" (it holds a NUL character))" + tail},
#else
      {native("/jogos/Tolvaren."), ""},
      {native("jogos") + nul, ""},
      {native("/jogos/") + nul + native("\n\"x"),
       R"(install folder: ignoring the stored "/jogos/\x00\x0a\"x" (it holds a NUL character))" + tail},
#endif
  };
  // Settings with no install folder at all produce no report.
  EXPECT_EQ(launcher::stored_install_dir_line(launcher::Settings{}), "");
  for (const Case& c : cases) {
    launcher::Settings settings;
    // The folder is built from the native string directly, so the NUL and newline reach
    // `stored_install_dir_line` unchanged.
    settings.install_dir = fs::path(c.stored);
    EXPECT_EQ(launcher::stored_install_dir_line(settings), c.line);
  }
}

// `install` records an installed state for one channel in the fixture's install folder. The ASSERT
// inside a void helper returns from `install` only, so the calling test carries on after a failed
// save.
class Migration : public testsupport::CommandTest {
 public:
  void install(const std::string& channel) {
    tvcore::InstalledState installed;
    installed.version = "1.0.0";
    installed.channel = channel;
    installed.client.exe = "bin/client";
    ASSERT_TRUE(tvcore::save_installed_state(install_dir(), installed));
  }
  // With no argument, the settings name the fixture's own install folder. A test passes another
  // spelling of that folder to see that the migration still finds it.
  launcher::ChannelDirMigration migrate(std::optional<fs::path> stored = std::nullopt) {
    const launcher::Places places{exe_dir(), launcher::app_data_dir()};
    return launcher::migrate_channel_dir(initial_state(settings_in(stored.value_or(install_dir()))), places);
  }
};

// With a "test" installation in the default folder, the result is Moved to the sibling channel
// folder. The old folder is gone and the installed state is found at the new place.
TEST_F(Migration, MovesAnInstallationToItsChannelFolder) {
  install("test");
  const auto result = migrate();
  ASSERT_TRUE(std::holds_alternative<launcher::MigrationMoved>(result));
  EXPECT_EQ(std::get<launcher::MigrationMoved>(result).to, test_dir());
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_TRUE(fs::exists(test_dir() / ".update" / "installed.json"));
  EXPECT_EQ(launcher::migration_line(result),
            "channel folders: Moved { channel: \"test\", to: \"" + quoted(utf8(test_dir())) + "\" }\n");
}

#ifdef _WIN32
// A stored install folder in any form that names the folder the engine installed into: the
// migration finds its installation there and moves it to the channel folder beside that folder,
// never into a folder inside it.
TEST_F(Migration, MovesAnInstallationWhateverTheFormOfItsFolder) {
  // The wide native text of the install folder, used to build the extended and trailing-separator
  // spellings.
  const std::wstring here = install_dir().native();
  const struct {
    const char* name;
    fs::path stored, to;
  } cases[] = {
      {"extended", L"\\\\?\\" + here, L"\\\\?\\" + test_dir().native()},
      {"a final separator", here + L"\\", test_dir()},
      {"a parent step at the end", install_dir() / "sub" / "..", test_dir()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the channel folder left by the previous case; otherwise that folder would exist and
    // the case would be Adopted instead of Moved.
    fs::remove_all(test_dir());
    install("test");
    const auto result = migrate(c.stored);
    ASSERT_TRUE(std::holds_alternative<launcher::MigrationMoved>(result));
    // The extended spelling keeps its prefix in the reported destination, while the other two
    // report the plain channel folder.
    EXPECT_EQ(std::get<launcher::MigrationMoved>(result).to, c.to);
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_TRUE(fs::exists(test_dir() / ".update" / "installed.json"));
  }
}
#endif

TEST_F(Migration, AdoptsWhenTheTargetExists) {
  // The target is first a folder, then a plain file. Either one being in the way makes the
  // migration adopt the installation where it is, and the installed state must still be in the
  // original folder.
  for (const bool as_file : {false, true}) {
    fs::remove_all(test_dir());
    install("test");
    if (as_file) testsupport::write_file(test_dir(), "in the way");
    else fs::create_directories(test_dir());
    const auto result = migrate();
    ASSERT_TRUE(std::holds_alternative<launcher::MigrationAdopted>(result));
    EXPECT_TRUE(fs::exists(install_dir() / ".update" / "installed.json"));
  }
}

#ifndef _WIN32
// The stand-in game is a copy of /bin/sleep.
TEST_F(Migration, AdoptsWhileAGameRunsFromTheFolder) {
  // `install` records `bin/client` as the client executable, and the copied program is placed at
  // that relative path.
  install("test");
  const fs::path game = install_dir() / "bin" / "client";
  fs::create_directories(game.parent_path());
  fs::copy_file("/bin/sleep", game);
  const std::string args[] = {"30"};
  ASSERT_FALSE(platform::start_process(game, args));
  // The process may not show up at once, so this polls every 10 ms for up to 10 seconds until
  // `running_game_pids` sees it in the install folder.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tvcore::running_game_pids(install_dir()).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto pids = tvcore::running_game_pids(install_dir());
  ASSERT_FALSE(pids.empty());
  // The migration runs while the game is running. `kill_game` comes before the outcome checks, so
  // the process is stopped even when those EXPECTs fail.
  const auto result = migrate();
  EXPECT_TRUE(tvcore::kill_game(pids));
  EXPECT_TRUE(std::holds_alternative<launcher::MigrationAdopted>(result));
  // Adopting here must not create the channel folder.
  EXPECT_FALSE(fs::exists(test_dir()));
}
#endif

TEST_F(Migration, NothingForChannelsThatDoNotQualify) {
  // The configured list holds "Beta" and a 33-character id, yet installations of those, of the
  // plain "live" channel and of an unknown "other" all give None.
  config.channels = {"live", "test", "Beta", std::string(33, 'a')};
  for (const std::string& channel : std::vector<std::string>{"live", "other", "Beta", std::string(33, 'a')}) {
    install(channel);
    // Streams the channel into the failure message, so a failure names the case.
    EXPECT_TRUE(std::holds_alternative<launcher::MigrationNone>(migrate())) << channel;
  }
  // With no installation left at all there is nothing to move, and the result is None as well.
  fs::remove_all(install_dir());
  EXPECT_TRUE(std::holds_alternative<launcher::MigrationNone>(migrate()));
}

}  // namespace
