// The command table and its arguments, the answer forms, the progress sink and the task runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "command_fixture.hpp"
#include "launcher/app_handle.hpp"
#include "launcher/tasks.hpp"

using testsupport::CommandTest;
using testsupport::Outcome;

namespace {

// Dispatch adds nothing to CommandTest; begin, call, start, handled, shell, tasks and server all
// come from that fixture.
class Dispatch : public CommandTest {};

TEST_F(Dispatch, NamesAreMatchedExactly) {
  // Each name misses a real command by letter case, surrounding spaces, a trailing newline or
  // spelling, or is empty or "quit". None of them may be handled or answered.
  for (const char* name : {"Get_info", "get_info ", " get_info", "GET_INFO", "getInfo", "", "get_info\n", "quit"}) {
    auto log = begin(name);
    EXPECT_FALSE(handled) << '"' << name << '"';
    EXPECT_FALSE(log->now().has_value()) << '"' << name << '"';
  }
  // An unmatched name sends nothing to the shell either.
  EXPECT_TRUE(shell->events().empty());
}

// The cases cover a missing field, a wrong type, null, a key in the wrong case, a string or a
// number where a bool is due, a missing or unknown afterPlay, a non-object input, and an array at
// the top level.
TEST_F(Dispatch, UndecodableArgumentsAreRefusedBeforeTheCommandRuns) {
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"open_link", "{}"},
      {"open_link", R"({"url":5})"},
      {"open_link", R"({"url":null})"},
      {"open_link", R"({"URL":"https://a.example/"})"},
      {"check_update", "{}"},
      {"check_update", R"({"repair":"true"})"},
      {"check_update", R"({"repair":1})"},
      {"save_settings", R"({"input":{"channel":"live","installDir":"/x"}})"},
      {"save_settings", R"({"input":{"channel":"live","installDir":"/x","afterPlay":"later"}})"},
      {"save_settings", R"({"input":"live"})"},
      {"save_settings", R"({})"},
      {"check_update", R"([true])"},
  };
  for (const auto& c : cases) {
    auto log = begin(c.name, c.args);
    // The name is known, so the table takes the call even though its arguments fail to decode.
    EXPECT_TRUE(handled);
    const auto outcome = log->now();
    ASSERT_TRUE(outcome.has_value()) << c.name << ' ' << c.args;
    // The refusal is given at once, inside begin, as BadArguments with a nonempty JSON body.
    EXPECT_EQ(outcome->kind, Outcome::Kind::BadArguments) << c.name << ' ' << c.args;
    EXPECT_FALSE(outcome->json.empty());
  }
  // Nothing started: no task ran, no progress was sent and no request reached the server.
  EXPECT_EQ(tasks->running(), 0u);
  EXPECT_TRUE(shell->events().empty());
  EXPECT_EQ(server.request_count("/launcher/latest.json"), 0u);
}

TEST_F(Dispatch, SaveSettingsWithoutAfterPlayIsRefusedBeforeTheBusyProbe) {
  start();
  // Holding update_lock makes any save_settings call that gets past decoding answer busy. The
  // first call being BadArguments therefore shows that decoding runs before the lock is probed.
  auto permit = app->update_lock.try_acquire();
  ASSERT_TRUE(permit.has_value());
  nlohmann::json args = {{"input", {{"channel", "live"}, {"installDir", testsupport::utf8(install_dir())}}}};
  const Outcome missing = call("save_settings", args.dump());
  EXPECT_EQ(missing.kind, Outcome::Kind::BadArguments);
  args["input"]["afterPlay"] = "close";
  const Outcome busy = call("save_settings", args.dump());
  ASSERT_EQ(busy.kind, Outcome::Kind::Rejection);
  EXPECT_EQ(busy.json, R"({"code":"busy","message":"aguarde a atualização terminar"})");
}

TEST_F(Dispatch, EveryMainThreadCommandAnswersInsideTheCall) {
  for (const char* name : {"get_info", "cancel_update", "close_game", "play", "open_install_dir"}) {
    auto log = begin(name);
    EXPECT_TRUE(handled) << name;
    const auto outcome = log->now();
    ASSERT_TRUE(outcome.has_value()) << name;
    // A settles count of exactly 1 means each command answered once, before begin returned.
    EXPECT_EQ(outcome->settles, 1) << name;
  }
}

TEST_F(Dispatch, RejectionsAreExactlyCodeAndMessage) {
  const Outcome outcome = call("play");
  ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection);
  // The whole answer is compared as a string, so a rejection with any key besides code and message
  // would fail.
  EXPECT_EQ(outcome.json, R"({"code":"not_installed","message":"o jogo ainda não foi instalado"})");
}

TEST_F(Dispatch, CancelBeforeAnyCheckAnswersNull) {
  const Outcome outcome = call("cancel_update");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.json, "null");
}

TEST_F(Dispatch, NetworkCommandsFailWithoutAValidKey) {
  // The two key lists are an empty list and strings that do not decode to a key. start() runs
  // again in each pass, so each pass builds from the new config.
  for (const auto& keys : {std::vector<std::string>{}, std::vector<std::string>{"abc", "AAAA"}}) {
    config.public_keys = keys;
    start();
    for (const char* name : {"get_news", "check_update", "refresh_channels"}) {
      const Outcome outcome = call(name, R"({"repair":false})");
      ASSERT_EQ(outcome.kind, Outcome::Kind::Rejection) << name;
      EXPECT_EQ(outcome.json, R"({"code":"config","message":"nenhuma chave pública válida embutida"})") << name;
    }
  }
  // No phase was recorded, so no command got as far as reporting progress.
  EXPECT_TRUE(shell->phases().empty());
}

TEST(ProgressSink, SendsEachRecordAsAProgressEventFromAnyThread) {
  auto shell = std::make_shared<testsupport::RecordingShell>();
  const tvcore::ProgressCallback sink = launcher::progress_sink(shell);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&sink] {
      for (int i = 0; i < 100; ++i) {
        tvcore::ProgressEvent e;
        e.phase = tvcore::Phase::Downloading;
        e.loaded = 7;
        sink(e);
      }
    });
  // Clearing the jthreads joins them, so all 400 calls have returned before the events are read.
  // That is 4 threads with 100 calls each.
  threads.clear();
  const auto events = shell->events();
  ASSERT_EQ(events.size(), 400u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "progress");
    // The fields that were left unset come out as 0 in the payload.
    EXPECT_EQ(e.payload, R"({"phase":"downloading","loaded":7,"total":0,"filesDone":0,"filesTotal":0,"speed":0})");
  }
}

TEST(TaskRunner, RunsTasksAtOnceAndStopsThemAtTheEnd) {
  launcher::TaskRunner runner;
  std::atomic<int> started{0}, stopped{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(runner.spawn([&](const tvcore::Cancel& stop) {
      ++started;
      stop.wait([] { return false; });
      ++stopped;
    }));
  ASSERT_TRUE(runner.spawn([](const tvcore::Cancel&) { throw std::runtime_error("escapes"); }));
  while (started < 3 || runner.running() > 3) std::this_thread::yield();
  EXPECT_EQ(runner.running(), 3u);
  EXPECT_TRUE(runner.stop_and_join(std::chrono::seconds(10)));
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_EQ(runner.running(), 0u);
  // Once stop_and_join has run, spawn refuses new tasks.
  EXPECT_FALSE(runner.spawn([](const tvcore::Cancel&) {}));
}

TEST(TaskRunner, ReportsATaskThatOutlivesTheLimit) {
  std::atomic<bool> release{false};
  launcher::TaskRunner runner;
  ASSERT_TRUE(runner.spawn([&](const tvcore::Cancel&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  // The task ignores its Cancel, so a 50 ms limit runs out and stop_and_join reports false.
  EXPECT_FALSE(runner.stop_and_join(std::chrono::milliseconds(50)));
  release = true;  // the destructor joins it
}

// A task that does not stop in time ends the process with it, at once and with the status and line
// asked for, rather than being waited for however long it takes.
TEST(TaskRunnerDeathTest, ATaskThatDoesNotStopInTimeEndsWithTheProcess) {
  // The threadsafe style re-runs the test binary for the child instead of forking a process that
  // already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto end_with_a_stuck_task = [] {
    launcher::TaskRunner runner;
    // A failed spawn aborts, which gives an exit other than 101, so it cannot pass as the expected
    // end.
    if (!runner.spawn([](const tvcore::Cancel&) { std::this_thread::sleep_for(std::chrono::minutes(10)); }))
      std::abort();
    const auto started = std::chrono::steady_clock::now();
    launcher::stop_tasks_or_end_process(runner, std::chrono::milliseconds(100), 101, "the window failed");
    // Not reached when the process ended; the runner's destructor would wait here for minutes.
    std::fprintf(
        stderr, "returned after %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
  };
  // The regex is matched against the child's stderr, and ^ requires the given line to come first.
  EXPECT_EXIT(end_with_a_stuck_task(), testing::ExitedWithCode(101), "^the window failed");
}

TEST(TaskRunner, ReturnsWhenEveryTaskStopsInTime) {
  launcher::TaskRunner runner;
  // Cancel::sleep_for is expected to return once stop is raised, so the task ends well within the
  // 10 s limit and the call returns instead of ending the process.
  ASSERT_TRUE(runner.spawn([](const tvcore::Cancel& stop) { stop.sleep_for(std::chrono::minutes(10)); }));
  launcher::stop_tasks_or_end_process(runner, std::chrono::seconds(10), 101, "not written");
  EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
