// The install scan: compares an install folder with a verified manifest, says what an update run
// has to fetch and remove there, and brings the local index up to date with what it saw.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tvcore/cancel.hpp"
#include "tvcore/error.hpp"
#include "tvcore/index.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/progress.hpp"

namespace tvcore {

struct UpdatePlan {
  // Copies of the manifest entries whose file must be fetched, in manifest order; entries that
  // share a sha256 are each listed.
  std::vector<FileEntry> downloads;
  // The manifest's delete paths, as written, that are present in the install folder.
  std::vector<std::string> deletes;
  // Index paths of an earlier install that the manifest neither lists nor deletes, in index order.
  std::vector<std::string> orphans;

  bool operator==(const UpdatePlan&) const = default;
};

// A deep copy, so that a task that outlives its caller's borrow owns all of its data.
Manifest clone_manifest(const Manifest& manifest);

// Scans `install_dir` against `manifest`. Unless `repair` is set, a file whose size and
// modification time equal its index entry is trusted without being read. Tests `cancel` before
// each file, reports validating records to `progress` after files 1, 17, 33, ... and the last,
// and saves the refreshed index; on any failure "index.json" is left as it was. Blocking.
[[nodiscard]] Result<std::pair<UpdatePlan, LocalIndex>> scan_install(std::filesystem::path install_dir,
                                                                     Manifest manifest, bool repair, Cancel cancel,
                                                                     ProgressCallback progress);

}  // namespace tvcore
