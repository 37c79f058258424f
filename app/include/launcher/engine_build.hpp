// The engine of one network command, built from a snapshot of the launcher state.
#pragma once

#include "launcher/command_error.hpp"
#include "launcher/state.hpp"
#include "tvcore/engine.hpp"

namespace launcher {

// "TolvarenLauncher/" and the launcher's version.
std::string user_agent();

// The configured keys, the effective base URL, channel and channel folder, one HTTP client
// (User-Agent, 15 s connect and 60 s read time-outs), retries of 1 s and 4, four parallel
// downloads, `stop` as the command's stop and a new cancel below it. Fails with
// "config" when no configured key is usable and with "network" when the client cannot be built.
[[nodiscard]] CommandResult<tvcore::Engine> build_engine(const LauncherState& snapshot, const Places& places,
                                                         const tvcore::Cancel& stop);

}  // namespace launcher
