// save_settings: the checks in their order, the normalisation of what is stored, near copies of
// the folder in use, folders too deep for the game, the busy probe, and a failed write that keeps
// the previous settings.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "tvcore/index.hpp"
#include "tvcore/paths.hpp"

#ifdef _WIN32
#include <span>

#include "platform/entry.hpp"
#include "platform/fs.hpp"
#endif

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::utf8;

namespace {

class SaveSettings : public testsupport::CommandTest {
 public:
  Outcome save(const std::string& channel, const std::string& install_dir, std::optional<std::string> base_url,
               const std::string& after_play = "close") {
    nlohmann::json input = {{"channel", channel}, {"installDir", install_dir}, {"afterPlay", after_play}};
    if (base_url) input["baseUrlOverride"] = *base_url;
    return call("save_settings", nlohmann::json{{"input", input}}.dump());
  }
  launcher::Settings stored() const { return launcher::load_settings(settings_file()); }
  std::string folder() const { return utf8(install_dir()); }
};

TEST_F(SaveSettings, Refusals) {
  testsupport::write_file(root.path() / "foreign" / "notes.txt", "x");
  const struct {
    const char* name;
    std::string channel, install_dir;
    std::optional<std::string> base_url;
    std::string code, message;
  } cases[] = {
      {"channel not open", "beta", "relative/dir", "ftp://x", "settings", "canal indisponível"},
      {"relative folder", "live", "relative/dir", "ftp://x", "settings", "O caminho precisa ser absoluto."},
      {"foreign folder", "live", utf8(root.path() / "foreign"), std::nullopt, "settings",
       "Escolha uma pasta vazia ou uma instalação existente do Tolvaren."},
      {"unsupported scheme", "live", folder(), "ftp://mirror.example", "settings", ""},
      // The part before the NUL is an empty folder that would be accepted on its own.
      {"a NUL in the folder", "live", utf8(root.path()) + std::string("\0x", 2), std::nullopt, "settings",
       std::string(launcher::kNulInFolderText)},
#ifdef _WIN32
      {"a network folder", "live", R"(\\tolvaren.invalid\share\Jogos)", std::nullopt, "settings",
       std::string(launcher::kNetworkFolderText)},
      // What an extended path would take as part of a name.
      {"a parent step in an extended path", "live", "\\\\?\\" + utf8(root.path() / "Jogos" / ".." / "x"), std::nullopt,
       "settings", std::string(launcher::kLiteralStepsText)},
      {"a forward slash in an extended path", "live", "\\\\?\\" + utf8(root.path()) + "/x", std::nullopt, "settings",
       std::string(launcher::kLiteralStepsText)},
      // Names that Win32 reads otherwise than the engine's extended paths.
      {"a folder name with a final dot", "live", utf8(root.path() / "Tolvaren."), std::nullopt, "settings",
       std::string(launcher::kAmbiguousFolderNameText)},
      // (Blanks at the end of the text are trimmed; a final "." keeps them in the last name, and
      // Win32 drops them then.)
      {"a last folder name with a final space", "live", utf8(root.path() / "Jogos" / "Tolvaren ") + "\\.", std::nullopt,
       "settings", std::string(launcher::kAmbiguousFolderNameText)},
      {"a folder name with a final dot inside the path", "live", utf8(root.path() / "Jogos." / "Tolvaren"),
       std::nullopt, "settings", std::string(launcher::kAmbiguousFolderNameText)},
      {"a device name with an extension", "live", utf8(root.path() / "nul .txt"), std::nullopt, "settings",
       std::string(launcher::kAmbiguousFolderNameText)},
      {"a device name", "live", utf8(root.path() / "Jogos" / "COM1"), std::nullopt, "settings",
       std::string(launcher::kAmbiguousFolderNameText)},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = save(c.channel, c.install_dir, c.base_url);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
    EXPECT_EQ(outcome.code(), c.code);
    if (!c.message.empty()) EXPECT_EQ(outcome.message(), c.message);
    else EXPECT_FALSE(outcome.message().empty());
    EXPECT_FALSE(fs::exists(settings_file()));
  }
}

TEST_F(SaveSettings, WhatIsStored) {
  const fs::path other = root.path() / "Outra";
  const fs::path default_dir = exe_dir() / "game";
  struct Case {
    const char* name;
    std::string channel, install_dir;
    std::optional<std::string> base_url;
    std::string after_play;
    std::optional<std::string> channel_stored;
    std::optional<fs::path> install_stored;
    std::optional<std::string> base_url_stored;
    std::optional<launcher::AfterPlay> after_play_stored;
  };
  const Case cases[] = {
      {"blanks around the folder, close on an unset choice", "test", "  " + utf8(other) + " \t", std::nullopt, "close",
       "test", other, std::nullopt, std::nullopt},
      {"override trimmed of blanks and every trailing slash", "live", utf8(other), "  http://mirror.example/base/// ",
       "minimize", "live", other, "http://mirror.example/base", launcher::AfterPlay::Minimize},
      {"slashes only is unset; close after minimise is close", "live", utf8(other), "///", "close", "live", other,
       std::nullopt, launcher::AfterPlay::Close},
      {"blanks only is unset; the default folder is stored as none", "live", utf8(default_dir), "   ", "close", "live",
       std::nullopt, std::nullopt, launcher::AfterPlay::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = save(c.channel, c.install_dir, c.base_url, c.after_play);
    ASSERT_TRUE(outcome.ok()) << outcome.json;
    const launcher::Settings s = stored();
    EXPECT_EQ(s.version, 2u);
    EXPECT_EQ(s.channel, c.channel_stored);
    EXPECT_EQ(s.install_dir, c.install_stored);
    EXPECT_EQ(s.base_url_override, c.base_url_stored);
    EXPECT_EQ(s.after_play, c.after_play_stored);
    // The answer is the state after the change.
    EXPECT_EQ(outcome.value().at("installDir"), utf8(c.install_stored ? *c.install_stored : default_dir));
  }
}

TEST_F(SaveSettings, OneOpenChannelKeepsTheStoredChannel) {
  config.initial_channels = std::vector<std::string>{"live"};
  start();
  ASSERT_TRUE(save("beta", folder(), std::nullopt).ok());
  EXPECT_EQ(stored().channel, std::nullopt);
}

// The folder in use, which may have been chosen under older rules, keeps serving when the dialog
// is saved again with its very text; any other spelling is a new choice, even of the same folder.
TEST_F(SaveSettings, OnlyTheTextOfTheCurrentFolderIsAcceptedUnchecked) {
  testsupport::write_file(install_dir() / "notes.txt", "chosen earlier");
  const Outcome same = save("live", " " + utf8(install_dir()) + "\t", std::nullopt);
  ASSERT_TRUE(same.ok()) << same.json;
  EXPECT_EQ(stored().install_dir, install_dir());
  for (const std::string& spelling : {utf8(install_dir()) + "/", utf8(install_dir() / "." / "")}) {
    SCOPED_TRACE(spelling);
    const Outcome other = save("live", spelling, std::nullopt);
    ASSERT_EQ(other.kind, Outcome::Kind::Rejection);
    EXPECT_EQ(other.message(), "Escolha uma pasta vazia ou uma instalação existente do Tolvaren.");
  }
}

#ifdef _WIN32
// A network folder chosen before network folders were refused keeps serving: saving the dialog
// again with it is accepted, as any current folder is.
TEST_F(SaveSettings, AStoredNetworkFolderStays) {
  const fs::path share(LR"(\\tolvaren.invalid\share\Jogos)");
  start(settings_in(share));
  const Outcome outcome = save("live", utf8(share), std::nullopt);
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  EXPECT_EQ(stored().install_dir, share);
  EXPECT_EQ(outcome.value().at("installDir"), utf8(share));
}
#endif

#ifdef _WIN32
// Names that Win32 reads as the engine's extended paths do are the player's to choose, and so is
// the extended form of a drive path.
TEST_F(SaveSettings, FoldersThatWin32ReadsAsTheEngineDoesAreStored) {
  const std::string folders[] = {
      utf8(root.path() / "Meus Jogos " / "Tolvaren"),
      utf8(root.path() / "aux" / "con.x" / "Tolvaren"),
      "\\\\?\\" + utf8(root.path() / "Outra"),
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const Outcome outcome = save("live", folder, std::nullopt);
    ASSERT_TRUE(outcome.ok()) << outcome.json;
    EXPECT_EQ(stored().install_dir, tvcore::path_from_utf8(folder));
    EXPECT_EQ(outcome.value().at("installDir"), folder);
  }
}
#endif

#ifdef _WIN32
// A text that differs from the folder in use by a character is a new choice, whatever folder it
// names: each near copy gets every rule, and none is stored past them.
TEST_F(SaveSettings, NearCopiesOfTheFolderInUseAreNewChoices) {
  const std::string here = utf8(install_dir());
  const std::string extended = "\\\\?\\" + here;
  const std::string share = R"(\\tolvaren.invalid\share\Jogos)";
  const std::string absolute = "O caminho precisa ser absoluto.";
  const struct {
    const char* name;
    std::string in_use, typed;
    std::optional<std::string> refusal;
  } cases[] = {
      {"the extended text itself", extended, extended, std::nullopt},
      {"a dot step after it", extended, extended + "\\.", std::string(launcher::kLiteralStepsText)},
      {"a doubled final separator", extended, extended + "\\\\", std::string(launcher::kLiteralStepsText)},
      {"one separator short of the prefix", extended, extended.substr(1), absolute},
      {"its classic form, checked and stored", extended, here, std::nullopt},
      {"the share itself", share, share, std::nullopt},
      {"a share one separator short", share, share.substr(1), absolute},
      {"a share with a separator more", share, "\\" + share, absolute},
      {"the share with a final separator", share, share + "\\", std::string(launcher::kNetworkFolderText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_file());
    start(settings_in(tvcore::path_from_utf8(c.in_use)));
    const Outcome outcome = save("live", c.typed, std::nullopt);
    if (c.refusal) {
      ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection) << outcome.json;
      EXPECT_EQ(outcome.message(), *c.refusal);
      EXPECT_FALSE(fs::exists(settings_file()));
      EXPECT_EQ(call("get_info").value().at("installDir"), c.in_use);
    } else {
      ASSERT_TRUE(outcome.ok()) << outcome.json;
      EXPECT_EQ(stored().install_dir, tvcore::path_from_utf8(c.typed));
    }
  }
}

// The engine writes past the classic length limit, but the system starts no game there: a folder
// too deep for it is refused when chosen, and one stored earlier is refused by the check of its
// channel folder (itself for the default channel, or one beside it) and by play, before anything
// is installed or started.
TEST_F(SaveSettings, AFolderTooDeepForTheGameIsRefused) {
  const std::wstring base = root.path().native();
  const auto folder_of_length = [&](std::size_t length) {
    return fs::path(base + L"\\" + std::wstring(length - base.size() - 1, L'p'));
  };
  const std::string deep(launcher::kDeepFolderText);
  const Outcome refused = save("live", utf8(folder_of_length(161)), std::nullopt);
  ASSERT_EQ(refused.kind, Outcome::Kind::Rejection) << refused.json;
  EXPECT_EQ(refused.message(), deep);
  ASSERT_TRUE(save("live", utf8(folder_of_length(160)), std::nullopt).ok());

  // A folder of 189 characters stored earlier: its channel folder for "test" has 194.
  const fs::path stored_earlier = folder_of_length(189);
  launcher::Settings settings = settings_in(stored_earlier);
  settings.channel = "test";
  start(settings);
  const Outcome check = call("check_update", R"({"repair":false})");
  ASSERT_EQ(check.kind, Outcome::Kind::Rejection) << check.json;
  EXPECT_EQ(check.code(), "settings");
  EXPECT_EQ(check.message(),
            "A pasta do canal test (" + utf8(folder_of_length(189)) + "-test) não pode ser usada: " + deep);
  // One of 194 characters stored earlier is itself the default channel's folder.
  start(settings_in(folder_of_length(194)));
  const Outcome own = call("check_update", R"({"repair":false})");
  ASSERT_EQ(own.kind, Outcome::Kind::Rejection) << own.json;
  EXPECT_EQ(own.message(), "A pasta do canal live (" + utf8(folder_of_length(194)) + ") não pode ser usada: " + deep);
  EXPECT_FALSE(fs::exists(folder_of_length(194)));

  // Installed there all the same (the engine can), the game is not started.
  const std::string relative = std::string(80, 'g') + "/client.exe";
  const fs::path client = stored_earlier / tvcore::path_from_utf8(relative);
  // The platform removes what the standard library's classic paths might not reach.
  struct RemovedFirst {
    fs::path folder;
    ~RemovedFirst() { (void)platform::remove_tree(folder); }
  } removed_first{stored_earlier};
  tvcore::InstalledState installed;
  installed.version = "1.0.0";
  installed.channel = "live";
  installed.client = {relative, {}, "."};
  ASSERT_TRUE(tvcore::save_installed_state(stored_earlier, installed));
  ASSERT_FALSE(platform::make_directories(client.parent_path()));
  ASSERT_TRUE(platform::replace_file(client, std::span<const std::uint8_t>()).has_value());
  start(settings_in(stored_earlier));
  const Outcome play = call("play");
  ASSERT_EQ(play.kind, Outcome::Kind::Rejection) << play.json;
  EXPECT_EQ(play.code(), "launch");
  EXPECT_EQ(play.message(), launcher::kDeepGameText);
  EXPECT_TRUE(shell->exits().empty());
}
#endif

TEST_F(SaveSettings, BusyWhileACheckRuns) {
  start();
  {
    auto permit = app->update_lock.try_acquire();
    const Outcome outcome = save("live", folder(), std::nullopt);
    EXPECT_EQ(outcome.json, R"({"code":"busy","message":"aguarde a atualização terminar"})");
  }
  EXPECT_TRUE(save("live", folder(), std::nullopt).ok());
}

TEST_F(SaveSettings, AFailedWriteKeepsThePreviousSettings) {
  start();
  ASSERT_TRUE(save("test", folder(), std::nullopt).ok());
  // The launcher folder becomes a file: the next write cannot create "settings.json".
  fs::remove_all(settings_file().parent_path());
  testsupport::write_file(settings_file().parent_path(), "in the way");
  const Outcome failed = save("live", folder(), "http://mirror.example");
  ASSERT_EQ(failed.kind, Outcome::Kind::Rejection);
  EXPECT_EQ(failed.code(), "io");
  const auto info = call("get_info").value();
  EXPECT_EQ(info.at("channel"), "test");
  EXPECT_EQ(info.at("baseUrlOverride"), nullptr);
}

}  // namespace
