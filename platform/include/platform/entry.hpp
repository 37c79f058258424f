// What a path names by itself, without following a final link: whether it is a folder and
// whether it is a name that stands for another place (a symbolic link, or a junction on
// Windows). Code that must not be led out of a folder tree asks this before touching a path.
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
std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) noexcept;

}  // namespace platform
