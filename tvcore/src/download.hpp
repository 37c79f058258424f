// The object store and the download of one object into it. A store is a folder in which every
// object lies under the lower-case hex SHA-256 of its final content; downloads resume from part
// files, stream under a size limit, retry with back-off, and verify (and decompress) the
// content before it takes its final name.
#pragma once

#include <filesystem>

#include "tvcore/cancel.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/error.hpp"
#include "hash.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/progress.hpp"
#include "tvcore/url.hpp"

namespace tvcore {

// Bytes the write buffer in front of a part file holds, and the block size of decompression.
inline constexpr std::size_t kObjectBufferSize = 256 * 1024;

// The names of an entry's files in a store folder, for an entry whose sha256 is S.
struct ObjectPaths {
  std::filesystem::path final_path;  // S: the verified content
  std::filesystem::path part;        // "S.part", or "S.zst.part" for a compressed entry
  std::filesystem::path temporary;   // "S.tmp": the content while it is verified
};
ObjectPaths object_paths(const std::filesystem::path& store, const FileEntry& entry);

// Brings the object of `entry` into `store` (a folder that exists) and returns the path of the
// final object. A correct object already there is reused without a request; a part file is
// resumed with a ranged request. Moves counters.loaded, .received and .files_done. Tests
// `cancel` before a request, per received piece and before a retry wait, and a raise of it
// ends a transfer that waits for data and a back-off wait at once: the call then fails with
// Cancelled, keeping every byte that arrived. After a failure `loaded` is back at its value
// before the last attempt.
[[nodiscard]] Result<std::filesystem::path> download_object(const HttpClient& client, const RetryPolicy& policy,
                                                            const FileEntry& entry, const Url& url,
                                                            const std::filesystem::path& store,
                                                            ProgressCounters& counters, const Cancel& cancel);

// The digest and length of an object already in the store.
[[nodiscard]] Result<FileDigest> hash_existing_object(const std::filesystem::path& final_path);

// Verifies the downloaded stream in `part` against the entry (decompressing a zstd entry on the
// way through `temporary`) and gives it the name `final_path`. A stream that does not verify
// is deleted and fails with Integrity (entry.path).
[[nodiscard]] Result<void> finalize_object(const FileEntry& entry, const std::filesystem::path& part,
                                           const std::filesystem::path& temporary,
                                           const std::filesystem::path& final_path);

}  // namespace tvcore
