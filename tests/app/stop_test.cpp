// The ends of a command's task: a cancel, the window's close or a time limit wherever the task
// waits (a signed fetch, the launcher's download, an object's body, a retry wait, the bundle
// stage's extraction slots, the apply), through the dispatcher, many times in a row. The task
// must end within a bound well under the five seconds that the close gives the tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundle.hpp"
#include "command_fixture.hpp"

namespace fs = std::filesystem;
using testsupport::Outcome;

namespace {

using Clock = std::chrono::steady_clock;

// Generous for a loaded machine; a wait that the stop does not wake takes longer than this.
constexpr std::chrono::milliseconds kBound{2000};

enum class Command { Check, CheckBundle, Refresh, News };
// What ends the task: the player's cancel_update, the window's close (the task runner's stop),
// or nothing but the command's own time limit.
enum class Stopper { Cancel, Close, Limit };

class Stop : public testsupport::CommandTest {
 public:
  Stop() {
    // The launcher's own update must never reach the test program.
    running_exe = exe_dir() / "tolvaren-launcher.exe";
    testsupport::write_file(*running_exe, "old");

    testsupport::ReleaseSpec plain;
    for (int i = 0; i < 16; ++i)
      plain.files.emplace_back("data/f" + std::to_string(i), std::string(2000, 'a' + i % 26));
    plain.files.emplace_back("bin/client.exe", "client");
    plain_files = plain.files;
    std::sort(plain_files.begin(), plain_files.end());
    plain_release = publisher.publish(plain);

    // Every object of the chunks is rejected, so that extraction is held at each chunk's first
    // one while the chunks behind the extraction slots wait.
    testsupport::ReleaseSpec bundled;
    bundled.channel = "test";
    for (int i = 0; i < 8; ++i) {
      const std::string path = "c/" + std::to_string(i);
      bundled.files.emplace_back(path, std::string(3000, 'a' + i));
      bundled.bundle_stored_override[path] = std::string(3000, 'A' + i);
    }
    bundled.bundle = true;
    bundled.chunk_limit = 3000;
    bundle_release = publisher.publish(bundled);
  }

  std::string object(const std::string& file) const { return plain_release.object_paths.at(file); }

  std::size_t chunk_requests() const {
    std::size_t n = 0;
    for (const std::string& chunk : bundle_release.chunk_paths) n += server.request_count(chunk);
    return n;
  }

  bool reached_phase(const std::string& phase) const {
    const auto phases = shell->phases();
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
  }

  testsupport::TreeFiles plain_files;
  testsupport::Release plain_release;
  testsupport::Release bundle_release;
};

TEST_F(Stop, EveryWaitEndsWithinTheBoundManyTimesInARow) {
  // The bundle stage's extraction, held at each rejected object until `let_go`.
  std::mutex m;
  std::condition_variable cv;
  bool let_go = false;
  std::atomic<int> held{0};
  auto hold_extraction = [&] {
    {
      std::lock_guard lock(m);
      let_go = false;
    }
    held = 0;
    diagnostics.set_hook([&](const std::string& line) {
      if (!line.starts_with("bundle object ")) return;
      ++held;
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return let_go; });
    });
  };
  auto let_extraction_go = [&] {
    {
      std::lock_guard lock(m);
      let_go = true;
    }
    cv.notify_all();
  };

  struct Case {
    const char* name;
    Command command;
    Stopper stopper;
    // Puts the server and the waits in place; returns whether the task has reached the wait.
    std::function<std::function<bool()>()> arrange;
    // The rejection's code, or "ready" for a check's answer, "unverified" for a refresh's.
    std::string ends;
    const char* line = nullptr;  // the diagnostic lines, when they are checked
    // Another rejection's code that may come instead: a raise that meets a failed attempt
    // before its retry wait ends the download with that attempt's error.
    const char* or_else = nullptr;
  };
  const std::string stalled_object = object("data/f0");
  const std::string failing_object = object("data/f1");
  auto stalled = [this](std::string path, std::optional<std::size_t> after = std::nullopt) {
    return [this, path, after] {
      server.stall(path, after);
      const std::size_t before = server.request_count(path);
      return std::function<bool()>([this, path, before] { return server.request_count(path) > before; });
    };
  };
  auto failing = [this](std::string path, std::size_t requests) {
    return [this, path, requests] {
      server.fail(path, 503);
      const std::size_t before = server.request_count(path);
      return std::function<bool()>(
          [this, path, before, requests] { return server.request_count(path) >= before + requests; });
    };
  };
  auto with_old_launcher = [this](auto arrange) {
    return [this, arrange] {
      publish_launcher("old launcher", "0.0.1");
      return arrange();
    };
  };
  auto newer_launcher_stalled = [this] {
    publish_launcher("new launcher", "99.0.0");
    server.stall("/dl/launcher.exe", 4);
    const std::size_t before = server.request_count("/dl/launcher.exe");
    return std::function<bool()>([this, before] { return server.request_count("/dl/launcher.exe") > before; });
  };
  auto chunks_waiting = [&] {
    hold_extraction();
    const std::size_t before = chunk_requests();
    return std::function<bool()>(
        [&, before] { return held > 0 && chunk_requests() >= before + tvcore::kExtractionSlots; });
  };
  auto applying = [this] { return std::function<bool()>([this] { return reached_phase("applying"); }); };
  auto slow_channel_retries = [this](auto arrange) {
    return [this, arrange] {
      waits.channels_base_delay = std::chrono::minutes(1);
      return arrange();
    };
  };
  auto slow_news_retries = [this](auto arrange) {
    return [this, arrange] {
      waits.news_base_delay = std::chrono::minutes(1);
      return arrange();
    };
  };
  auto short_limit = [this](auto arrange) {
    return [this, arrange] {
      waits.channels_fetch_limit = std::chrono::milliseconds(300);
      return arrange();
    };
  };

  const Case cases[] = {
      {"cancel during the release document", Command::Check, Stopper::Cancel,
       with_old_launcher(stalled("/launcher/latest.json")), "cancelled"},
      {"close during the release document", Command::Check, Stopper::Close,
       with_old_launcher(stalled("/launcher/latest.json")), "cancelled"},
      {"close during its signature", Command::Check, Stopper::Close,
       with_old_launcher(stalled("/launcher/latest.json.sig")), "cancelled"},
      {"cancel during the launcher's download", Command::Check, Stopper::Cancel, newer_launcher_stalled, "cancelled"},
      {"close during the launcher's download", Command::Check, Stopper::Close, newer_launcher_stalled, "cancelled"},
      {"cancel during the manifest", Command::Check, Stopper::Cancel, stalled("/live/manifest.json"), "cancelled"},
      {"close during the manifest", Command::Check, Stopper::Close, stalled("/live/manifest.json"), "cancelled"},
      {"close during the manifest's signature", Command::Check, Stopper::Close, stalled("/live/manifest.json.sig"),
       "cancelled"},
      {"cancel during a stalled body", Command::Check, Stopper::Cancel, stalled(stalled_object, 100), "cancelled"},
      {"close during a stalled body", Command::Check, Stopper::Close, stalled(stalled_object, 100), "cancelled"},
      {"cancel during a stalled head", Command::Check, Stopper::Cancel, stalled(stalled_object), "cancelled"},
      // The first wait is a second long, the second two: the raise comes during the second.
      {"cancel during a download's retry wait", Command::Check, Stopper::Cancel, failing(failing_object, 2),
       "cancelled", nullptr, "network"},
      {"cancel while chunks wait for a slot", Command::CheckBundle, Stopper::Cancel, chunks_waiting, "cancelled"},
      {"close while chunks wait for a slot", Command::CheckBundle, Stopper::Close, chunks_waiting, "cancelled"},
      // The apply does not look at either; it ends as it would have.
      {"cancel during the apply", Command::Check, Stopper::Cancel, applying, "ready"},
      {"close during the apply", Command::Check, Stopper::Close, applying, "ready"},
      {"close during the channel list", Command::Refresh, Stopper::Close, stalled("/launcher/channels.json"),
       "unverified", ""},
      {"close during the channel list's retry wait", Command::Refresh, Stopper::Close,
       slow_channel_retries(failing("/launcher/channels.json", 1)), "unverified", ""},
      {"the channel list's time limit", Command::Refresh, Stopper::Limit,
       short_limit(stalled("/launcher/channels.json.sig")), "unverified", "channels.json not used: timeout\n"},
      {"the time limit during its retry wait", Command::Refresh, Stopper::Limit,
       short_limit(slow_channel_retries(failing("/launcher/channels.json", 1))), "unverified",
       "channels.json not used: timeout\n"},
      {"close during the news", Command::News, Stopper::Close, stalled("/news.json"), "cancelled"},
      {"close during the news' retry wait", Command::News, Stopper::Close, slow_news_retries(failing("/news.json", 1)),
       "cancelled"},
  };
  const std::vector<std::string> touched = {"/launcher/latest.json",
                                            "/launcher/latest.json.sig",
                                            "/dl/launcher.exe",
                                            "/live/manifest.json",
                                            "/live/manifest.json.sig",
                                            stalled_object,
                                            failing_object,
                                            "/launcher/channels.json",
                                            "/launcher/channels.json.sig",
                                            "/news.json"};
  serve_channels(channels_document({{"live", "Live", true, std::nullopt}, {"test", "Teste", true, std::nullopt}}));
  server.put("/news.json", "[]");

  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const Case& c = cases[static_cast<std::size_t>(round) % std::size(cases)];
    SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
    fs::remove_all(install_dir());
    fs::remove_all(test_dir());
    waits = launcher::NetworkWaits{};
    server.remove("/launcher/latest.json");
    launcher::Settings settings = settings_in(install_dir());
    if (c.command == Command::CheckBundle) settings.channel = "test";
    start(settings);
    const std::function<bool()> reached = c.arrange();

    const char* name = c.command == Command::Refresh ? "refresh_channels"
                       : c.command == Command::News  ? "get_news"
                                                     : "check_update";
    auto log =
        begin(name, c.command == Command::Check || c.command == Command::CheckBundle ? R"({"repair":false})" : "{}");
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (c.stopper != Stopper::Limit && !reached() && !log->now() && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The apply may be over before the raise; the other waits hold the task until it comes.
    if (c.stopper != Stopper::Limit && c.ends != "ready") {
      ASSERT_FALSE(log->now()) << log->now()->json;
    }

    const auto raised = Clock::now();
    bool ended = false;
    if (c.stopper == Stopper::Close) {
      // Held extraction keeps the task from ending: the close is asked first without a wait,
      // then extraction goes on, and the close is waited for.
      if (c.command == Command::CheckBundle) {
        EXPECT_FALSE(tasks->stop_and_join(std::chrono::milliseconds(0)));
        let_extraction_go();
      }
      ended = tasks->stop_and_join(kBound);
    } else if (c.stopper == Stopper::Cancel) {
      EXPECT_EQ(call("cancel_update").json, "null");
      if (c.command == Command::CheckBundle) let_extraction_go();
      ended = log->wait(kBound).has_value();
    } else {
      ended = log->wait(waits.channels_fetch_limit + kBound).has_value();
    }
    const auto took = Clock::now() - raised;
    const std::optional<Outcome> outcome = log->now();

    for (const std::string& path : touched) server.forget(path);
    let_extraction_go();
    tasks.reset();
    diagnostics.set_hook({});

    ASSERT_TRUE(ended) << "the task did not end within the bound";
    ASSERT_TRUE(outcome.has_value());
    EXPECT_LT(took, c.stopper == Stopper::Limit ? waits.channels_fetch_limit + kBound : kBound);
    if (c.ends == "ready") {
      ASSERT_TRUE(outcome->ok()) << outcome->json;
      EXPECT_EQ(outcome->value().at("status"), "ready");
      EXPECT_EQ(game_tree(install_dir()), plain_files);
    } else if (c.ends == "unverified") {
      ASSERT_TRUE(outcome->ok()) << outcome->json;
      EXPECT_EQ(outcome->value().at("verified"), false);
    } else {
      ASSERT_EQ(outcome->kind, Outcome::Kind::Rejection) << outcome->json;
      const std::string code = outcome->code();
      EXPECT_TRUE(code == c.ends || (c.or_else && code == c.or_else)) << code;
    }
    if (c.line) {
      EXPECT_EQ(diagnostics.text(), c.line);
    }
    diagnostics.clear();
    shell->clear();
  }
}

}  // namespace
