// What the command tests share: a shell handle that records events, minimise and exit
// requests; the answers of calls; a launcher state on real folders (LOCALAPPDATA and APPDATA in
// a temporary root) against the test content server; and the dispatcher to call it all through.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_record.hpp"
#include "content_server.hpp"
#include "hash.hpp"
#include "launcher/app_handle.hpp"
#include "launcher/dispatch.hpp"
#include "launcher/startup.hpp"
#include "launcher/state.hpp"
#include "platform/environment.hpp"
#include "publisher.hpp"
#include "run_fixture.hpp"
#include "scoped_env.hpp"
#include "signing.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/json_write.hpp"

namespace testsupport {

inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class RecordingShell final : public launcher::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  bool minimize_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    minimized_.emplace_back(label);
    return label == "main";
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The phases of the "progress" events in order, repeats in a row counted once.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const Event& e : events()) {
      if (e.name != "progress") continue;
      std::string phase = nlohmann::json::parse(e.payload).at("phase").get<std::string>();
      if (out.empty() || out.back() != phase) out.push_back(std::move(phase));
    }
    return out;
  }
  std::vector<std::string> minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    minimized_.clear();
    exits_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> minimized_;
  std::vector<int> exits_;
};

// The outcome of one call: an answer, a rejection value, or the shell's argument rejection.
struct Outcome {
  enum class Kind { Answer, Rejection, BadArguments };
  Kind kind = Kind::Answer;
  std::string json;  // the answer or the rejection value; the detail for BadArguments
  int settles = 0;   // how often the call was settled

  bool ok() const { return kind == Kind::Answer; }
  nlohmann::json value() const { return nlohmann::json::parse(json); }
  std::string code() const { return value().at("code").get<std::string>(); }
  std::string message() const { return value().at("message").get<std::string>(); }
};

class CallLog {
 public:
  launcher::Reply reply() {
    return {[this](launcher::Answer answer) {
              settle(answer.ok ? Outcome::Kind::Answer : Outcome::Kind::Rejection, std::move(answer.json));
            },
            [this](std::string_view detail) { settle(Outcome::Kind::BadArguments, std::string(detail)); }};
  }
  std::optional<Outcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return outcome_.has_value(); })) return std::nullopt;
    return outcome_;
  }
  std::optional<Outcome> now() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }

 private:
  void settle(Outcome::Kind kind, std::string json) {
    std::lock_guard lock(mutex_);
    if (!outcome_) outcome_ = Outcome{kind, std::move(json), 0};
    ++outcome_->settles;
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Outcome> outcome_;
};

// A launcher whose configuration knows "live" (the default) and "test", with the server's base
// URL and the signer's key; the built-in list opens both unless a test says otherwise.
class CommandTest : public ::testing::Test {
 public:
  CommandTest() {
    local_env.set(utf8(root.path() / "local"));
    roaming_env.set(utf8(root.path() / "roaming"));
    const char* path = std::getenv("PATH");
#ifdef _WIN32
    path_env.set(utf8(tools_dir()) + ";" + (path ? path : ""));
#else
    path_env.set(utf8(tools_dir()) + ":" + (path ? path : ""));
#endif
    std::filesystem::create_directories(exe_dir());
    // The desktop's openers are recorders: every call appends its arguments to a file.
    write_tool("xdg-open");
    config.base_url = server.base_url();
    config.channels = {"live", "test"};
    config.default_channel = "live";
    config.initial_channels = std::vector<std::string>{"live", "test"};
    config.public_keys = {signer.public_key_base64()};
    config.links = {{"site", "https://tolvaren.example/"}};
  }

  // The start-up's state: the built-in list, then the cache when it matches.
  launcher::LauncherState initial_state(launcher::Settings settings) const {
    return launcher::initial_state(config, std::move(settings), launcher::cache_dir());
  }

  launcher::Settings settings_in(const std::filesystem::path& install) const {
    launcher::Settings s;
    s.version = 2;
    s.install_dir = install;
    return s;
  }

  // (Re)creates the shared state; the default settings put the install folder in the root.
  void start(std::optional<launcher::Settings> settings = std::nullopt, bool post_update = false) {
    tasks.reset();
    app.reset();
    app = std::make_unique<launcher::AppState>(initial_state(settings ? *settings : settings_in(install_dir())),
                                               post_update);
    tasks = std::make_unique<launcher::TaskRunner>();
  }

  launcher::CommandContext context() {
    if (!app) start();
    return launcher::CommandContext{
        *app, shell, &diagnostics, launcher::Places{exe_dir(), launcher::app_data_dir()}, running_exe, waits};
  }

  // Starts the call and returns its log; main-thread commands have answered on return.
  std::shared_ptr<CallLog> begin(std::string_view name, std::string_view args = "{}") {
    auto log = std::make_shared<CallLog>();
    const launcher::CommandContext ctx = context();
    handled = launcher::dispatch_command(ctx, *tasks, name, args, log->reply());
    logs.push_back(log);
    return log;
  }

  Outcome call(std::string_view name, std::string_view args = "{}") {
    auto log = begin(name, args);
    // A name that the dispatcher does not know is never answered: no wait for it.
    if (!handled) {
      ADD_FAILURE() << name << " is not a command of the dispatcher";
      return {};
    }
    auto outcome = log->wait();
    if (!outcome) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return *outcome;
  }

  // Puts a signed channel list on the server.
  void serve_channels(const std::string& document) {
    server.put("/launcher/channels.json", document);
    server.put("/launcher/channels.json.sig", signer.sign_base64(document));
  }

  static std::string channels_document(std::vector<tvcore::RemoteChannel> channels,
                                       std::optional<std::string> updated = "2026-05-01T10:00:00Z",
                                       std::optional<std::string> message = std::nullopt) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["version"] = 1;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : channels) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["id"] = c.id;
      entry["name"] = c.name ? nlohmann::ordered_json(*c.name) : nlohmann::ordered_json(nullptr);
      entry["enabled"] = c.enabled;
      entry["message"] = c.message ? nlohmann::ordered_json(*c.message) : nlohmann::ordered_json(nullptr);
      list.push_back(std::move(entry));
    }
    doc["channels"] = std::move(list);
    doc["updated"] = updated ? nlohmann::ordered_json(*updated) : nlohmann::ordered_json(nullptr);
    doc["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
    return *tvcore::json::dump_pretty(doc);
  }

  // A signed release document for a launcher of `version` (newer than this one by default) whose
  // executable, served at "/dl/launcher.exe", is `content`.
  void publish_launcher(const std::string& content, const std::string& version = "0.5.0") {
    server.put("/dl/launcher.exe", content);
    const std::string doc = R"({"version":")" + version + R"(","url":")" + server.url("/dl/launcher.exe") +
                            R"(","sha256":")" + tvcore::sha256_hex(content) + R"(","size":)" +
                            std::to_string(content.size()) + R"(,"installer":null,"minWindows":null})";
    server.put("/launcher/latest.json", doc);
    server.put("/launcher/latest.json.sig", signer.sign_base64(doc));
  }

  // Whether the desktop's openers are recorded. On Linux they are "xdg-open" from PATH, for
  // which write_tool puts a recorder first; on Windows they are the system's rundll32 and
  // Explorer, taken by full path from the system's folders, which no test can stand in for
  // (the command line they get is the one the process tests check).
#ifdef _WIN32
  static constexpr bool kOpenersRecorded = false;
#else
  static constexpr bool kOpenersRecorded = true;
#endif

  // A program on the test's PATH that appends one line per call: its arguments, tab-separated.
  void write_tool([[maybe_unused]] const std::string& name) {
#ifndef _WIN32
    const std::filesystem::path tool = tools_dir() / name;
    write_file(tool, "#!/bin/sh\n(IFS='\t'; printf '%s\\n' \"$*\") >> '" + utf8(tools_dir() / (name + ".log")) + "'\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
#endif
  }
  std::string tool_log(const std::string& name) const { return read_file(tools_dir() / (name + ".log")); }
  // The tool's log once it holds at least `size` bytes (the tools run on their own).
  std::string wait_for_log(const std::string& name, std::size_t size) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text = tool_log(name);
    while (text.size() < size && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text = tool_log(name);
    }
    return text;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The game files of a channel folder, without its ".update" folder.
  static TreeFiles game_tree(const std::filesystem::path& dir) {
    TreeFiles files = read_tree(dir);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with(".update/"); });
    return files;
  }

  // A program's bytes for the tests that start one. On Windows echo_args.exe (built beside the
  // tests): it writes the number of its arguments, each argument and its working folder to
  // "args.txt" beside itself. Elsewhere a shell script that ends at once.
  static std::string stand_in_program() {
#ifdef _WIN32
    return read_file(platform::current_exe_path().value().parent_path() / "echo_args.exe");
#else
    return "#!/bin/sh\nexit 0\n";
#endif
  }

  static void make_executable(const std::filesystem::path& file) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }

  std::filesystem::path tools_dir() const { return root.path() / "tools"; }
  std::filesystem::path exe_dir() const { return root.path() / "bin"; }
  std::filesystem::path local_dir() const { return root.path() / "local"; }
  std::filesystem::path roaming_dir() const { return root.path() / "roaming"; }
  std::filesystem::path install_dir() const { return root.path() / "Jogos" / "Tolvaren"; }
  std::filesystem::path test_dir() const { return root.path() / "Jogos" / "Tolvaren-test"; }
  std::filesystem::path settings_file() const { return local_dir() / "Tolvaren" / "launcher" / "settings.json"; }
  std::filesystem::path cache_folder() const { return local_dir() / "Tolvaren" / "launcher" / "cache"; }

  TempDir root;
  ScopedEnv local_env{"LOCALAPPDATA"};
  ScopedEnv roaming_env{"APPDATA"};
  ScopedEnv path_env{"PATH"};
  ContentServer server;
  TestSigner signer;
  Publisher publisher{server, signer};
  launcher::Defaults config;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  LineStream diagnostics;
  std::unique_ptr<launcher::AppState> app;
  std::unique_ptr<launcher::TaskRunner> tasks;  // after app: the tasks end first
  std::vector<std::shared_ptr<CallLog>> logs;
  bool handled = false;
  std::optional<std::filesystem::path> running_exe;
  // The system's own waits unless a test shortens them.
  launcher::NetworkWaits waits;

  ~CommandTest() override {
    tasks.reset();
    app.reset();
  }
};

}  // namespace testsupport
