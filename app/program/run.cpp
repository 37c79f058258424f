// The start-up: the post-update flag, the clean-up of a previous self-update beside the running
// executable, the configuration, the settings, the launcher state with its channel list, the
// channel-folder migration and the shared state; then the window (run_window) and the end.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "launcher/startup.hpp"
#include "launcher/tasks.hpp"
#include "platform/arguments.hpp"
#include "program.hpp"
#include "shell/app.hpp"
#include "tvcore/selfupdate.hpp"

namespace launcher {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kRunErrorStatus);
}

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

  const Places places = current_places();
  Defaults config = load_config(places.exe_dir);
  Settings settings = load_settings();
  if (const std::string line = stored_install_dir_line(settings); !line.empty()) std::cerr << line << std::flush;
  LauncherState state = initial_state(std::move(config), std::move(settings), cache_dir());
  if (const std::string line = migration_line(migrate_channel_dir(state, places)); !line.empty()) {
    std::cerr << line << std::flush;
  }
  AppState app_state(std::move(state), post_update);

  std::string error;
  const int code = run_window(app_state, places, error);
  if (code == -1 || code == shell::kRunFailed) fatal(run_error_line(error));
  end_process(code);
}

std::string run_error_line(const std::string& error) { return "error while running the Tolvaren launcher: " + error; }

}  // namespace launcher
