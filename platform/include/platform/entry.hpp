// What a path names by itself, and the operations whose meaning depends on links: an entry
// query that does not follow a final link, a tree removal that never enters one, the
// canonical form with every link resolved, and a rename that keeps the system's error. Code
// that must not be led out of a folder tree goes through these, never through the standard
// library's file system calls, which on some systems (MinGW) do not see links at all.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

struct EntryInfo {
  // The entry is a folder. A link to a folder counts only where the system marks the link
  // itself as one (Windows does, POSIX does not).
  bool directory = false;
  // A reparse point whose tag has the name-surrogate bit on Windows (symbolic links,
  // junctions); a symbolic link on POSIX.
  bool name_surrogate = false;
};

// The entry's own metadata; the system's error when it cannot be read (a missing entry
// included).
[[nodiscard]] std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) noexcept;

// What a path leads to once every link on the way is followed.
enum class FileKind { File, Folder, Other };

// The kind of what `path` leads to, every link followed (stat, or CreateFileW's handle); the
// system's error when nothing can be reached there, a missing entry or a dangling link included.
[[nodiscard]] std::expected<FileKind, std::error_code> followed_kind(const std::filesystem::path& path) noexcept;

// True when the error of entry_info (or of followed_kind) says that nothing is there (as opposed
// to, say, a denied access, after which the entry may well exist).
bool is_missing(std::error_code ec) noexcept;

// Removes `path` and, when it is a real folder, everything in it. A link or junction met
// anywhere, `path` itself included, is removed as a name: what it leads to is never entered.
// A missing `path` is no error. The first failure stops the removal and is returned.
[[nodiscard]] std::error_code remove_tree(const std::filesystem::path& path) noexcept;

// The absolute form of `path` with every link and junction resolved (on Windows the name that
// GetFinalPathNameByHandleW gives, in the classic "C:\..." or "\\server\..." form). The path
// must exist.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path) noexcept;

// Renames `from` to `to` on one volume, replacing a file at `to`; a link is renamed itself.
// Never falls back to a copy. The error is the system's own code (a sharing violation stays
// one).
[[nodiscard]] std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Creates `path` and its missing ancestors as folders. An existing folder, or a link to one, is
// no error; another entry in the way is.
[[nodiscard]] std::error_code make_directories(const std::filesystem::path& path) noexcept;

// Removes one file, link (as a name) or empty folder; the system's error otherwise, a missing
// entry included.
[[nodiscard]] std::error_code remove_entry(const std::filesystem::path& path) noexcept;

// remove_entry where a failure changes nothing for the caller: the entry was a leftover, or is
// about to be replaced.
inline void remove_quietly(const std::filesystem::path& path) noexcept { (void)remove_entry(path); }

// Whether the folder holds no entry; the system's error when it cannot be listed.
[[nodiscard]] std::expected<bool, std::error_code> is_empty_folder(const std::filesystem::path& path) noexcept;

}  // namespace platform
