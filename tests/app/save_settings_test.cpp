// save_settings: the checks in their order, the normalisation of what is stored, the busy
// probe, and a failed write that keeps the previous settings.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "launcher/config.hpp"
#include "launcher/settings.hpp"
#include "tvcore/paths.hpp"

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
      // (Blanks at the end of the text are trimmed; a final separator keeps them in the last name.)
      {"a last folder name with a final space", "live", utf8(root.path() / "Jogos" / "Tolvaren ") + "\\", std::nullopt,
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

TEST_F(SaveSettings, TheCurrentFolderIsAcceptedUnchecked) {
  testsupport::write_file(install_dir() / "notes.txt", "chosen earlier");
  const Outcome outcome = save("live", utf8(install_dir()) + "/", std::nullopt);
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  EXPECT_EQ(stored().install_dir, install_dir() / "");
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
