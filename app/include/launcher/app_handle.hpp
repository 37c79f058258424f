// What the commands need of the application shell: sending an event to the page, minimising
// the window "main" and ending the application; and the "progress" event built on it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tvcore/progress.hpp"

namespace launcher {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // From any thread: sends the named event with a compact JSON payload to the page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Main thread: minimises the window with that label; false when there is none.
  virtual bool minimize_window(std::string_view label) = 0;
  // From any thread: ends the application with `code` once the event loop gets to it.
  virtual void exit(int code) = 0;
};

// Sends one record as the event "progress".
void emit_progress(AppHandle& handle, const tvcore::ProgressEvent& event);

// A progress callback that sends every record it is given as a "progress" event through its
// own reference to the handle. Callable from any thread, any number of times; it takes no lock
// of the application.
tvcore::ProgressCallback progress_sink(std::shared_ptr<AppHandle> handle);

}  // namespace launcher
