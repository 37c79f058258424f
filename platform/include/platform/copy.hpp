// Copying one file to another path: the system's own copy service where there is one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

// Copies the content of the file `from` to `to`, creating or replacing `to`. Returns the number
// of bytes copied. On Windows this is CopyFileExW (which also carries the attributes and the
// last-write time over); elsewhere the content and the permission bits are copied, and a copy
// that fails halfway leaves no partial `to` behind.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_file(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to) noexcept;

}  // namespace platform
