// The forms of a path that the system and other programs get. On Windows they follow the text
// rules of windows_path.hpp, with the process's current folder for a path that is not absolute:
// the extended form ("\\?\C:\...", "\\?\UNC\server\share\...") for every call of the system,
// which lifts the 260-character limit and keeps names as written, and the classic form for
// programs and people. Elsewhere a path is handed on as it is.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/windows_path.hpp"

namespace platform {

// The path as the system should get it. On Windows: made absolute, normal and in the extended
// form (a "\\?\" path as it stands); a path that cannot be made absolute comes back unchanged,
// and the system refuses it. Elsewhere unchanged.
std::filesystem::path extended_length(const std::filesystem::path& path);

// The path made absolute against the process's current folder. On Windows in its own form and
// normal (winpath::absolute_against; a "\\?\" path stays as it is), the current folder coming
// from GetCurrentDirectoryW, or from GetFullPathNameW for another drive's "D:x"; elsewhere
// std::filesystem::absolute, which leaves ".." to the system, where it follows links.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> absolute_path(
    const std::filesystem::path& path) noexcept;

// The path as another program should get it: on Windows made absolute and in the classic form
// ("C:\...", "\\server\share\..."); when it cannot be made absolute, its classic form as it is.
// Elsewhere unchanged.
std::filesystem::path classic_path(const std::filesystem::path& path);

// The path with "." and ".." resolved in text, without the disk: on Windows by winpath::normal
// (never above the root, a network path's share included), elsewhere lexically_normal.
std::filesystem::path normal_path(const std::filesystem::path& path);

// Whether two paths name the same entry as the system gets them, in text, without the disk: on
// Windows winpath::same_path ("\\?\C:\x" and "C:/x/" are one folder), elsewhere the same names
// once "." and empty ones are left out ("/x/./y/" is "/x/y"). Names compare exactly.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform
