// The "progress" event's JSON form.
#include "launcher/progress_event.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace launcher {

std::string progress_event_json(const tvcore::ProgressEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = tvcore::phase_name(event.phase);
  out["loaded"] = event.loaded;
  out["total"] = event.total;
  out["filesDone"] = event.files_done;
  out["filesTotal"] = event.files_total;
  out["speed"] = event.speed;
  if (event.bundle) out["bundle"] = true;
  if (event.remaining) out["remaining"] = true;
  if (event.fraction) {
    // The writer's shortest round-trip form; NaN and infinities have no JSON number.
    if (std::isfinite(*event.fraction)) {
      out["fraction"] = *event.fraction;
    } else {
      out["fraction"] = nullptr;
    }
  }
  return out.dump();
}

}  // namespace launcher
