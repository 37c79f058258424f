// The engine's state files in an install folder's ".update" folder: the local index (what the
// engine last installed or verified, with the stamps that let a scan skip hashing) and the
// installed state (the manifest last applied in full). Also the folder's fixed paths and the
// small disk helpers the update steps share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"
#include "tvcore/error.hpp"
#include "tvcore/manifest.hpp"

namespace tvcore {

struct IndexEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // nanoseconds since 1970, as file_stamp gives it
  std::string sha256;       // 64 lower-case hex digits
  bool operator==(const IndexEntry&) const = default;
};

struct LocalIndex {
  // Keyed by the manifest's "/"-separated path, in byte order.
  std::map<std::string, IndexEntry> files;
  bool operator==(const LocalIndex&) const = default;
};

struct InstalledState {
  std::string version;
  std::string channel;
  ClientInfo client;
  std::uint64_t applied_at = 0;  // milliseconds since 1970
  bool operator==(const InstalledState&) const = default;
};

// One change that an apply makes to the install folder, as its journal names it before the
// change is made. `path` is the manifest's "/"-separated path text.
struct ApplyAction {
  enum class Kind { Folder, Install, Delete };
  Kind kind = Kind::Install;
  std::string path;
  // Install only: the object that goes to `path` (its name in the staging store), and whether
  // what stands at `path` goes aside into the backup folder first.
  std::string sha256;
  bool backup = false;
  bool operator==(const ApplyAction&) const = default;
};

// What an apply is about to do, on disk before its first change and until the installed state
// of the run is written, so that an apply cut short by the end of its process can be undone.
struct ApplyJournal {
  // The folder needed a repair before this apply already: undoing the apply leaves it so.
  bool repair = false;
  // "installed.json" as the apply found it. Another one there was written by the run that
  // finished the apply.
  std::optional<InstalledState> installed_before;
  std::vector<ApplyAction> actions;
  bool operator==(const ApplyJournal&) const = default;
};

std::filesystem::path index_path(const std::filesystem::path& install_dir);
std::filesystem::path installed_state_path(const std::filesystem::path& install_dir);
std::filesystem::path old_dir_path(const std::filesystem::path& install_dir);
std::filesystem::path staging_dir_path(const std::filesystem::path& install_dir);
std::filesystem::path apply_journal_path(const std::filesystem::path& install_dir);

// The index of the install folder; empty when it is missing or unusable in any way.
LocalIndex load_local_index(const std::filesystem::path& install_dir);
// The same, telling a missing or unusable file (none) from a usable one, which a scan that
// finds nothing to change need not write again.
std::optional<LocalIndex> load_local_index_if_usable(const std::filesystem::path& install_dir);
// Writes "index.tmp" beside "index.json" and renames it into place.
[[nodiscard]] Result<void> save_local_index(const std::filesystem::path& install_dir, const LocalIndex& index);

// The installed state of the install folder; none when it is missing or unusable in any way,
// and none while the files are not that installation: while another run applies an update to
// them, and after an apply cut short that could not be undone (the folder then needs the
// repair that its next update run makes). An apply cut short is undone here first, under the
// folder's run lock, when no run holds it.
std::optional<InstalledState> load_installed_state(const std::filesystem::path& install_dir);
// "installed.json" as it stands, whatever the state of the files: for the update run, which
// holds the run lock and settles an apply cut short itself.
std::optional<InstalledState> read_installed_state_file(const std::filesystem::path& install_dir);
// Writes "installed.tmp" beside "installed.json" and renames it into place.
[[nodiscard]] Result<void> save_installed_state(const std::filesystem::path& install_dir, const InstalledState& state);

// The apply's journal; none when it is missing or unusable: not in the format, a path that
// validate_rel_path refuses, an object name that is not a content address.
std::optional<ApplyJournal> load_apply_journal(const std::filesystem::path& install_dir);
// Writes "apply-journal.tmp" beside "apply-journal.json", flushed, and renames it into place.
[[nodiscard]] Result<void> save_apply_journal(const std::filesystem::path& install_dir, const ApplyJournal& journal);
// Removes the journal; the system's error (a missing journal included).
[[nodiscard]] std::error_code remove_apply_journal(const std::filesystem::path& install_dir) noexcept;

using platform::FileStamp;

// Size and last-write time of `path`, following links; the system's error unchanged.
[[nodiscard]] std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path);

// Creates the parent folder of `path` with its ancestors; IoPath (parent) on failure.
[[nodiscard]] Result<void> create_parent_dir(const std::filesystem::path& path);

// Removes the install folder's backup folder with its content; failures are ignored. A link
// met on the way is removed as a name, never entered.
void remove_old_dir(const std::filesystem::path& install_dir) noexcept;

// The engine's own folders: ".update", its "staging" with "bundle", and "old". A run refuses
// to work when any of them that exists is a link (or a junction), which would lead its
// writes and its removals to another place: IoPath naming the link.
[[nodiscard]] Result<void> check_state_dirs(const std::filesystem::path& install_dir);

}  // namespace tvcore
