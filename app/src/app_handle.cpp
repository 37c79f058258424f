// The "progress" event on the application shell.
#include "launcher/app_handle.hpp"

#include <utility>

#include "launcher/wire.hpp"

namespace launcher {

void emit_progress(AppHandle& handle, const tvcore::ProgressEvent& event) { handle.emit("progress", serialize(event)); }

tvcore::ProgressCallback progress_sink(std::shared_ptr<AppHandle> handle) {
  return [handle = std::move(handle)](tvcore::ProgressEvent event) { emit_progress(*handle, event); };
}

}  // namespace launcher
