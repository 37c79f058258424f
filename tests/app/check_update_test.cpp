// check_update through the dispatcher against the test content server: its answers, its
// rejections, its progress records and diagnostic lines, and the launcher's own update.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "child_process.hpp"
#include "command_fixture.hpp"
#include "platform/entry.hpp"
#include "tvcore/index.hpp"

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::utf8;

namespace {

const testsupport::TreeFiles kGame = {
    {"bin/client.exe", "client"}, {"data/a.dat", std::string(5000, 'a')}, {"data/sub/b.dat", "bee"}};

class CheckUpdate : public testsupport::CommandTest {
 public:
  testsupport::Release publish(const std::string& channel = "live", const std::string& version = "1.0.0") {
    testsupport::ReleaseSpec spec;
    spec.channel = channel;
    spec.version = version;
    spec.files = kGame;
    return publisher.publish(spec);
  }
  Outcome check(bool repair = false) {
    return call("check_update", repair ? R"({"repair":true})" : R"({"repair":false})");
  }

  void install_state(const fs::path& dir, const std::string& channel, const std::string& version) {
    tvcore::InstalledState installed;
    installed.version = version;
    installed.channel = channel;
    installed.client.exe = "bin/client.exe";
    ASSERT_TRUE(tvcore::save_installed_state(dir, installed));
  }

  // Either half of the signed pair may fail first: the line names the document or its ".sig".
  bool is_release_check_line(const std::string& text) const {
    return text.starts_with("launcher release check failed: HTTP error: 404 Not Found for " +
                            server.url("/launcher/latest.json")) &&
           text.ends_with("\n") && text.find('\n') == text.size() - 1;
  }
};

TEST_F(CheckUpdate, FirstInstallAnswersReady) {
  publish();
  const Outcome outcome = check();
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  EXPECT_EQ(outcome.json,
            R"({"status":"ready","version":"1.0.0","downloadedFiles":3,"deletedFiles":0,"message":null})");
  EXPECT_EQ(game_tree(install_dir()), kGame);
  const auto phases = shell->phases();
  ASSERT_GE(phases.size(), 4u);
  EXPECT_EQ(phases.front(), "checking");
  EXPECT_EQ(phases[1], "validating");
  EXPECT_EQ(phases.back(), "done");
  EXPECT_NE(std::find(phases.begin(), phases.end(), "downloading"), phases.end());
  EXPECT_TRUE(is_release_check_line(diagnostics.text())) << diagnostics.text();

  // Up to date, then a repair that hashes everything: nothing to fetch either way.
  shell->clear();
  const Outcome again = check(true);
  EXPECT_EQ(again.json, R"({"status":"ready","version":"1.0.0","downloadedFiles":0,"deletedFiles":0,"message":null})");
  EXPECT_EQ(shell->phases(), (std::vector<std::string>{"checking", "validating", "done"}));
}

TEST_F(CheckUpdate, ASecondCheckIsBusyAndSendsNothing) {
  publish();
  start();
  auto permit = app->update_lock.try_acquire();
  const Outcome outcome = check();
  EXPECT_EQ(outcome.json, R"({"code":"busy","message":"uma verificação já está em andamento"})");
  EXPECT_TRUE(shell->events().empty());
  EXPECT_EQ(server.request_count("/launcher/latest.json"), 0u);
}

// A second launcher on the same folder: another process holds the folder's update lock for a
// whole check. The check answers the engine's "busy", after one release check and one manifest
// fetch and without an object request; its text tells it apart from this launcher's own permit.
// Once the other process lets go, the next check installs the game.
TEST_F(CheckUpdate, AFolderLockedByAnotherProcessIsBusyUntilItIsLetGo) {
  const testsupport::Release published = publish();
  publish_launcher("same launcher", "0.0.1");
  fs::create_directories(install_dir() / ".update");
  const fs::path record = root.path() / "locked.txt";
  const fs::path release = root.path() / "release";
  testsupport::ChildProcess holder(testsupport::test_program("hold_lock"),
                                   {utf8(install_dir() / ".update" / "lock"), utf8(record), utf8(release)});
  testsupport::wait_for_text(record, [](std::string_view text) { return text == "locked\n"; });
  start();

  const Outcome outcome = check();
  EXPECT_EQ(outcome.json, R"({"code":"busy","message":"another update is running for this install dir"})");
  EXPECT_EQ(shell->phases(), (std::vector<std::string>{"checking", "error"}));
  for (const char* path :
       {"/launcher/latest.json", "/launcher/latest.json.sig", "/live/manifest.json", "/live/manifest.json.sig"})
    EXPECT_EQ(server.request_count(path), 1u) << path;
  for (const auto& [file, object] : published.object_paths) EXPECT_EQ(server.request_count(object), 0u) << file;
  EXPECT_FALSE(fs::exists(install_dir() / "bin"));

  testsupport::write_file(release, "");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(check().json,
            R"({"status":"ready","version":"1.0.0","downloadedFiles":3,"deletedFiles":0,"message":null})");
  EXPECT_EQ(game_tree(install_dir()), kGame);
}

TEST_F(CheckUpdate, ManifestFailures) {
  struct Case {
    const char* name;
    bool installed_live;  // an installed state of "live" in the channel folder
    bool installed_test;  // one of another channel instead
    std::function<void(CheckUpdate&)> serve;
    std::string answer;        // the whole answer, or
    std::string code;          // the rejection's code
    std::string message_head;  // and the start of its message
  };
  const std::string manifest_url = server.url("/live/manifest.json");
  const Case cases[] = {
      {"unreachable and installed: offline", true, false, [](CheckUpdate&) {},
       R"({"status":"offline","version":"0.9.0","downloadedFiles":0,"deletedFiles":0,"message":"HTTP error: 404 Not Found for )" +
           manifest_url,
       "", ""},
      {"unreachable, installed for another channel", false, true, [](CheckUpdate&) {}, "", "network",
       "HTTP error: 404"},
      {"unreachable, not installed", false, false, [](CheckUpdate&) {}, "", "network", "HTTP error: 404"},
      {"bad signature is never offline", true, false,
       [](CheckUpdate& t) {
         t.publish();
         t.server.put("/live/manifest.json.sig", t.signer.sign_base64("another document"));
       },
       "", "bad_signature", ""},
      {"invalid manifest", true, false,
       [](CheckUpdate& t) {
         const std::string doc = R"({"schema":2})";
         t.server.put("/live/manifest.json", doc);
         t.server.put("/live/manifest.json.sig", t.signer.sign_base64(doc));
       },
       "", "invalid_manifest", "invalid manifest: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.remove("/live/manifest.json");
    server.remove("/live/manifest.json.sig");
    fs::remove_all(install_dir());
    if (c.installed_live) install_state(install_dir(), "live", "0.9.0");
    if (c.installed_test) install_state(install_dir(), "test", "0.9.0");
    c.serve(*this);
    start();
    shell->clear();
    const Outcome outcome = check();
    if (!c.answer.empty()) {
      // The message names the manifest or its signature, whichever request failed first.
      EXPECT_TRUE(outcome.json.starts_with(c.answer)) << outcome.json;
      EXPECT_EQ(shell->phases(), (std::vector<std::string>{"checking", "done"}));
    } else {
      ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection) << outcome.json;
      EXPECT_EQ(outcome.code(), c.code);
      EXPECT_TRUE(outcome.message().starts_with(c.message_head)) << outcome.message();
      EXPECT_EQ(shell->phases(), (std::vector<std::string>{"checking", "error"}));
    }
  }
}

TEST_F(CheckUpdate, ABaseUrlThatDoesNotParseIsOther) {
  config.base_url = "http://exa mple.com";
  install_state(install_dir(), "live", "0.9.0");
  start();
  const Outcome outcome = check();
  ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
  EXPECT_EQ(outcome.code(), "other");
  EXPECT_TRUE(diagnostics.text().starts_with("launcher release check failed: ")) << diagnostics.text();
}

TEST_F(CheckUpdate, AClosedChannelAnswersClosedWithoutAManifestRequest) {
  config.initial_channels = std::vector<std::string>{};
  serve_channels(channels_document({{"live", "Live", false, "fechado"}, {"test", "Teste", false, std::nullopt}},
                                   "2026-05-01T10:00:00Z", "  Manutenção até 18h  "));
  start();
  ASSERT_TRUE(call("refresh_channels").ok());
  shell->clear();
  const Outcome outcome = check();
  EXPECT_EQ(
      outcome.json,
      R"({"status":"closed","version":null,"downloadedFiles":0,"deletedFiles":0,"message":"Manutenção até 18h"})");
  EXPECT_EQ(shell->phases(), (std::vector<std::string>{"checking", "done"}));
  EXPECT_EQ(server.request_count("/live/manifest.json"), 0u);
}

TEST_F(CheckUpdate, TheFolderOfAnotherChannelIsChecked) {
  publish("test");
  testsupport::write_file(test_dir() / "notes.txt", "someone else's");
  launcher::Settings settings = settings_in(install_dir());
  settings.channel = "test";
  start(settings);
  const Outcome refused = check();
  ASSERT_EQ(refused.kind, Outcome::Kind::Rejection);
  EXPECT_EQ(refused.code(), "settings");
  EXPECT_EQ(refused.message(),
            "A pasta do canal test (" + utf8(test_dir()) +
                ") não pode ser usada: Escolha uma pasta vazia ou uma instalação existente do Tolvaren.");
  EXPECT_TRUE(shell->events().empty());

  // The default channel's folder is not checked: a foreign file there does not stop the update.
  publish("live");
  testsupport::write_file(install_dir() / "notes.txt", "someone else's");
  start();
  EXPECT_TRUE(check().ok());
}

#ifdef _WIN32
// A network folder in use keeps serving: the update goes to the share or fails with an I/O error
// that names it, never to a folder of a local drive. The folder of another channel beside it is
// looked at where it lies, not refused for its form. (This server does not exist.)
TEST_F(CheckUpdate, ANetworkFolderOnAMissingServerFailsWithAnIoErrorThatNamesIt) {
  publish("live");
  publish("test");
  // A server name of this run's own, so that what another run left behind cannot pass for a stray.
  const std::wstring server_name = L"tolvaren-" + std::to_wstring(GetCurrentProcessId()) + L".invalid";
  const fs::path share(L"\\\\" + server_name + L"\\share\\Jogos");
  for (const std::string channel : {"live", "test"}) {
    SCOPED_TRACE(channel);
    launcher::Settings settings = settings_in(share);
    settings.channel = channel;
    start(settings);
    const Outcome outcome = check();
    ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection) << outcome.json;
    EXPECT_EQ(outcome.code(), "io") << outcome.json;
    EXPECT_NE(outcome.message().find(utf8(share)), std::string::npos) << outcome.json;
  }
  // Read as a path of the current drive, the share would have become a folder at its root.
  for (const std::wstring root : {L"\\", L"C:\\"})
    EXPECT_FALSE(fs::exists(root + server_name)) << fs::path(root + server_name).string();
}

// An install folder in the extended form is the folder the update installs into and the one that
// play starts the game from.
TEST_F(CheckUpdate, AnExtendedInstallFolderIsInstalledAndPlayedFrom) {
  testsupport::ReleaseSpec spec;
  spec.files = {{"bin/client.exe", stand_in_program()}, {"data/a.dat", "a"}};
  publisher.publish(spec);
  start(settings_in(L"\\\\?\\" + install_dir().native()));
  const Outcome outcome = check();
  ASSERT_TRUE(outcome.ok()) << outcome.json;
  EXPECT_EQ(game_tree(install_dir()), spec.files);
  const Outcome played = call("play");
  ASSERT_TRUE(played.ok()) << played.json;
  EXPECT_EQ(testsupport::wait_for_record(install_dir() / "bin" / "args.txt"), "0\n" + utf8(install_dir()) + "\n");
}
#endif

// The default folder and the channel folders beside it are not the player's choice: whatever its
// names, check_update installs every channel there, "test" beside "live".
TEST_F(CheckUpdate, TheDefaultFolderServesEveryChannelWhateverItsNames) {
  publish("live");
  publish("test");
  // An installation in the product folder makes its "game" folder the default one.
  const fs::path local = root.path() / "Jogos." / "Meus Jogos " / "local";
  // The temporary root goes through the standard library, which cannot reach a name that Win32
  // rewrites; the platform removes it first.
  struct RemovedFirst {
    fs::path folder;
    ~RemovedFirst() { (void)platform::remove_tree(folder); }
  } removed_first{root.path() / "Jogos."};
  local_env.set(utf8(local));
  ASSERT_FALSE(platform::make_directories(local / "Tolvaren" / "game" / ".update"));
  for (const std::string channel : {"live", "test"}) {
    SCOPED_TRACE(channel);
    launcher::Settings settings;
    settings.version = 2;
    settings.channel = channel;
    start(settings);
    const Outcome outcome = check();
    ASSERT_TRUE(outcome.ok()) << outcome.json;
    const fs::path folder = local / "Tolvaren" / (channel == "live" ? "game" : "game-test");
    EXPECT_TRUE(tvcore::load_installed_state(folder).has_value());
  }
}

TEST_F(CheckUpdate, ANewerLauncherIsSwappedInAndTheAnswerIsRestarting) {
  publish();
  running_exe = exe_dir() / "launcher.exe";
  testsupport::write_file(*running_exe, "old");
  make_executable(*running_exe);
  const std::string successor = stand_in_program();
  publish_launcher(successor);
  const Outcome outcome = check();
  EXPECT_EQ(outcome.json,
            R"({"status":"restarting","version":"0.5.0","downloadedFiles":0,"deletedFiles":0,"message":null})");
  const auto events = shell->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].name, "progress");
  EXPECT_EQ(events[1].name, "launcher-update");
  EXPECT_EQ(events[1].payload, R"("0.5.0")");
  EXPECT_EQ(shell->phases().back(), "downloading");
  EXPECT_EQ(shell->exits(), std::vector<int>{0});
  EXPECT_EQ(read_file(*running_exe), successor);
  EXPECT_EQ(server.request_count("/live/manifest.json"), 0u);
  EXPECT_EQ(diagnostics.text(), "");
}

TEST_F(CheckUpdate, AFailedSelfUpdateGoesOnToTheGame) {
  publish();
  running_exe = exe_dir() / "launcher.exe";
  testsupport::write_file(*running_exe, "old");
  publish_launcher("new launcher");
  server.fail("/dl/launcher.exe", 404);
  const Outcome outcome = check();
  EXPECT_EQ(outcome.json,
            R"({"status":"ready","version":"1.0.0","downloadedFiles":3,"deletedFiles":0,"message":null})");
  EXPECT_EQ(diagnostics.text(),
            "self-update failed: HTTP error: 404 Not Found for " + server.url("/dl/launcher.exe") + "\n");
  EXPECT_EQ(read_file(*running_exe), "old");
  EXPECT_TRUE(shell->exits().empty());
  const auto events = shell->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].name, "launcher-update");
}

TEST_F(CheckUpdate, CancelAndTheEndOfTheApplicationStopARun) {
  for (const bool by_shutdown : {false, true}) {
    SCOPED_TRACE(by_shutdown ? "shutdown" : "cancel_update");
    fs::remove_all(install_dir());
    const testsupport::Release release = publish();
    const std::string slow = release.object_paths.at("data/a.dat");
    server.trickle(slow, 100, std::chrono::milliseconds(50));
    start();
    auto log = begin("check_update", R"({"repair":false})");
    ASSERT_TRUE(server.wait_for_requests(slow, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (by_shutdown) EXPECT_TRUE(tasks->stop_and_join(std::chrono::seconds(10)));
    else EXPECT_EQ(call("cancel_update").json, "null");
    const auto outcome = log->wait();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->kind, Outcome::Kind::Rejection) << outcome->json;
    EXPECT_EQ(outcome->code(), "cancelled");
  }
}

// A cancel, or the window's close, while the check is still "checking": waiting for the
// launcher's release document or for the manifest. The check ends at once as cancelled and the
// install folder stays as it was, also once the stalled document arrives after all.
TEST_F(CheckUpdate, ACancelWhileCheckingEndsTheCheck) {
  struct Case {
    const char* name;
    const char* stalled;
    bool by_shutdown;
  };
  const Case cases[] = {
      {"cancel during the release check", "/launcher/latest.json", false},
      {"cancel during the manifest fetch", "/live/manifest.json", false},
      {"close during the release check", "/launcher/latest.json", true},
      {"close during the manifest fetch", "/live/manifest.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir());
    publish();
    // Without a release document the check goes straight on to the manifest.
    if (std::string_view(c.stalled) == "/launcher/latest.json") publish_launcher("new launcher", "0.0.1");
    else server.remove("/launcher/latest.json");
    server.stall(c.stalled);
    start();
    const std::size_t before = server.request_count(c.stalled);
    auto log = begin("check_update", R"({"repair":false})");
    ASSERT_TRUE(server.wait_for_requests(c.stalled, before + 1));
    const auto asked = std::chrono::steady_clock::now();
    if (c.by_shutdown) EXPECT_TRUE(tasks->stop_and_join(std::chrono::seconds(2)));
    else EXPECT_EQ(call("cancel_update").json, "null");
    const auto outcome = log->wait(std::chrono::seconds(2));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    server.release(c.stalled);
    const auto late = outcome ? outcome : log->wait();
    ASSERT_TRUE(late.has_value());
    ASSERT_EQ(late->kind, Outcome::Kind::Rejection) << late->json;
    EXPECT_EQ(late->code(), "cancelled");
    EXPECT_EQ(shell->phases().back(), "error");
    tasks.reset();  // the check has ended for good
    EXPECT_FALSE(fs::exists(install_dir()));
    shell->clear();
  }
}

}  // namespace
