// The desktop shell: opens the windows of the context, serves the page from the asset table,
// carries the page's calls to the command handler and events back, and runs the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/recovery.hpp"

namespace shell {

// What App::run returns when the web view failed while the loop ran: its process ended or hung
// once too often (RecoveryPolicy), or the page could not load. The player has been told in a message box, and
// `error` says in one line what failed.
inline constexpr int kRunFailed = -2;

class App {
 public:
  // `limits`: when a failing web view is recovered and when it is given up.
  explicit App(RecoveryLimits limits = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Opens the windows and runs the event loop on the calling thread, which becomes the main
  // thread, until exit is requested or the last window closes. Returns the exit code, -1 when
  // the shell could not start, or kRunFailed (with `error` set in both cases). Called once: the
  // end of the loop closes the main-thread queue for good (a second call is a broken invariant).
  [[nodiscard]] int run(const Context& context, CommandHandler handler, std::string* error = nullptr);

  // From any thread: runs `task` on the main thread, soon. Tasks posted before run starts
  // wait for it; tasks posted after the loop ended are dropped.
  void post_to_main(std::function<void()> task);

  // From any thread: sends the named event with a JSON payload to every window's page.
  void emit(std::string_view event, std::string payload_json);

  // Main thread: minimises the window with that label; false when there is none.
  bool minimize_window(std::string_view label);

  // From any thread: ends the event loop; run returns `code`.
  void exit(int code);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
