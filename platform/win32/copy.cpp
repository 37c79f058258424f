// Win32 file copy through CopyFileExW.
#include "platform/copy.hpp"

#include <windows.h>

#include "platform/long_path.hpp"

namespace platform {

namespace {

// Only notes how far the copy got; the copy is never cancelled or paused from here.
DWORD CALLBACK note_progress(LARGE_INTEGER /*total_size*/, LARGE_INTEGER transferred, LARGE_INTEGER /*stream_size*/,
                             LARGE_INTEGER /*stream_transferred*/, DWORD /*stream*/, DWORD /*reason*/,
                             HANDLE /*source*/, HANDLE /*destination*/, LPVOID data) {
  *static_cast<std::uint64_t*>(data) = static_cast<std::uint64_t>(transferred.QuadPart);
  return PROGRESS_CONTINUE;
}

}  // namespace

std::expected<std::uint64_t, std::error_code> copy_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) noexcept {
  std::uint64_t transferred = 0;
  if (!CopyFileExW(extended_length(from).c_str(), extended_length(to).c_str(), note_progress, &transferred, nullptr, 0))
    return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  return transferred;
}

}  // namespace platform
