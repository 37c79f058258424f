// The start-up: the post-update flag, the clean-up of a previous self-update beside the running
// executable, the configuration, the settings, the launcher state with its channel list, the
// channel-folder migration, the shared state, the application context and the shell with the
// command dispatcher.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "launcher/dispatch.hpp"
#include "launcher/startup.hpp"
#include "platform/arguments.hpp"
#include "program.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "tvcore/selfupdate.hpp"

namespace launcher {

namespace {

// How long the tasks still running when the window closes may take to stop.
constexpr std::chrono::seconds kTaskStopLimit{5};

[[noreturn]] void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// The shell's handle as the commands see it.
class ShellHandle final : public AppHandle {
 public:
  explicit ShellHandle(shell::App& app) : app_(app) {}
  bool emit(std::string_view event, std::string payload_json) override {
    app_.emit(event, std::move(payload_json));
    return true;
  }
  bool minimize_window(std::string_view label) override { return app_.minimize_window(label); }
  void exit(int code) override { app_.exit(code); }

 private:
  shell::App& app_;
};

}  // namespace

void run() {
  const bool post_update = has_post_update_flag(platform::process_arguments());

  // Removes what a self-update left beside the executable; it may take a few seconds and runs
  // beside everything that follows.
  try {
    std::thread(static_cast<void (*)()>(&tvcore::cleanup_after_update)).detach();
  } catch (const std::exception& e) {
    fatal(std::string("failed to spawn the clean-up thread: ") + e.what());
  }

  Defaults config = load_config();
  Settings settings = load_settings();
  LauncherState state = initial_state(std::move(config), std::move(settings), cache_dir());
  if (const std::string line = migration_line(migrate_channel_dir(state)); !line.empty()) {
    std::cerr << line << std::flush;
  }
  AppState app_state(std::move(state), post_update);

  const shell::Context context = shell::build_context_on_thread(shell::embedded_assets());
  shell::App app;
  TaskRunner tasks;
  const CommandContext commands{app_state, std::make_shared<ShellHandle>(app), nullptr,
                                [] { return current_places(); }, std::nullopt};
  const shell::CommandHandler handler = [&](std::string_view name, std::string_view args,
                                            const shell::Responder& responder) {
    const Reply reply{
        [responder](bool ok, std::string json) {
          if (ok) responder.resolve(std::move(json));
          else responder.reject(std::move(json));
        },
        [responder, command = std::string(name)](std::string_view detail) {
          responder.reject_arguments(command, detail);
        },
    };
    return dispatch_command(commands, tasks, name, args, reply);
  };

  std::string error;
  const int code = app.run(context, handler, &error);
  if (code == -1) fatal("error while running the Tolvaren launcher: " + error);

  // No task may outlive the state it works on: ask them to stop and wait a little. One that does
  // not end in time ends with the process.
  // Either way the clean-up thread may still run, so the process leaves without running the
  // destructors of statics.
  (void)tasks.stop_and_join(kTaskStopLimit);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace launcher
