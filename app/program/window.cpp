// The window: the shell of the system (GTK on Linux, WebView2 on Windows) with the embedded
// page, its command handler on the dispatcher, and the tasks that the commands start.
#include <chrono>
#include <memory>
#include <string>

#include "launcher/config.hpp"
#include "launcher/dispatch.hpp"
#include "launcher/tasks.hpp"
#include "program.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace launcher {

namespace {

// How long the tasks still running when the window closes may take to stop.
constexpr std::chrono::seconds kTaskStopLimit{5};

// The shell's handle as the commands see it.
class ShellHandle final : public AppHandle {
 public:
  explicit ShellHandle(shell::App& app) : app_(app) {}
  void emit(std::string_view event, std::string payload_json) override { app_.emit(event, std::move(payload_json)); }
  bool minimize_window(std::string_view label) override { return app_.minimize_window(label); }
  void exit(int code) override { app_.exit(code); }

 private:
  shell::App& app_;
};

}  // namespace

int run_window(AppState& app_state, const Places& places, std::string& error) {
  shell::Context context = shell::build_context_on_thread(shell::embedded_assets());
  // A back end that keeps website data keeps it in the product folder, which the player can
  // always write, never beside the executable.
  context.web_data_folder = places.app_data_dir;
  shell::App app;
  TaskRunner tasks;
  const CommandContext commands{app_state, std::make_shared<ShellHandle>(app), nullptr, places, std::nullopt};
  const shell::CommandHandler handler = [&](std::string_view name, std::string_view args,
                                            const shell::Responder& responder) {
    const Reply reply{
        [responder](Answer answer) {
          responder.settle({answer.ok, std::move(answer.json)});
        },
        [responder, command = std::string(name)](std::string_view detail) {
          responder.reject_arguments(command, detail);
        },
    };
    return dispatch_command(commands, tasks, name, args, reply);
  };

  const int code = app.run(context, handler, &error);
  if (code == -1) return code;

  // No task may outlive the state it works on: raise their stops (every transfer and wait of a
  // task ends at once on it; an apply under way runs to its end) and wait a little. One that does
  // not end in time ends with the process, as the loop's end would have ended it: a window that
  // failed with its line and status.
  if (code == shell::kRunFailed)
    stop_tasks_or_end_process(tasks, kTaskStopLimit, kRunErrorStatus, run_error_line(error));
  else stop_tasks_or_end_process(tasks, kTaskStopLimit, code, {});
  return code;
}

}  // namespace launcher
