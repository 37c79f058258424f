// The payload of the page's "progress" event.
#pragma once

#include <string>

#include "tvcore/progress.hpp"

namespace launcher {

// Compact JSON of one record: phase, loaded, total, filesDone, filesTotal, speed, then "bundle"
// and "remaining" only when true and "fraction" only when present (null when not finite).
std::string progress_event_json(const tvcore::ProgressEvent& event);

}  // namespace launcher
