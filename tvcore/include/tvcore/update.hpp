// The update run: brings one install folder in line with a verified manifest. It takes the
// folder's run lock, checks that the game is not running, scans the folder, fetches what is
// missing (through the bundle when that is worth it, then object by object), applies the staged
// objects with roll-back, records the installed state, removes its working folders and cleans
// up orphans.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/progress.hpp"

namespace tvcore {

struct RunSummary {
  std::string version;                      // the manifest's version
  std::vector<std::string> removed;         // orphans the clean-up removed, in its order
  std::uint64_t downloaded_files = 0;       // the plan's download entries, however obtained
  std::uint64_t deleted_files = 0;          // the plan's deletes plus the removed orphans
  std::uint64_t bytes_received = 0;         // network bytes of the bundle and per-file passes
  std::uint64_t bundle_bytes_received = 0;  // network bytes of the bundle pass
  std::uint64_t bundle_objects = 0;         // distinct objects the bundle pass obtained
  bool operator==(const RunSummary&) const = default;
};

// Runs an update of engine.channel_dir to `manifest`, which passed parse_manifest. `repair`
// makes the scan hash every file. Clears the engine's cancel flag first; a second run on the
// same folder, from this process or another, fails at once with Busy. An empty `progress`
// receives nothing. Blocking: it returns when the run has ended, and every thread it started
// has ended too.
[[nodiscard]] Result<RunSummary> run_update(const Engine& engine, const Manifest& manifest, bool repair,
                                            ProgressCallback progress);
// The same, with the diagnostic lines going to `diagnostics` instead of standard error, and
// the tests' fault injection in `hooks`.
[[nodiscard]] Result<RunSummary> run_update(const Engine& engine, const Manifest& manifest, bool repair,
                                            ProgressCallback progress, std::ostream& diagnostics,
                                            const TestHooks& hooks = {});

}  // namespace tvcore
