// Win32 run lock: LockFileEx over the whole range. Locks there belong to the handle, so a
// second handle of this process is refused as well.
#include "platform/file_lock.hpp"

#include <windows.h>

#include "platform/long_path.hpp"

namespace platform {

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) noexcept {
  // OPEN_ALWAYS creates the file when absent and leaves an existing one as it is.
  // FILE_FLAG_OPEN_REPARSE_POINT and the tag check: a link in place of the lock file is refused.
  HANDLE h = CreateFileW(extended_length(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const BOOL described = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
  if (!described || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const DWORD error = described ? static_cast<DWORD>(ERROR_CANT_ACCESS_FILE) : GetLastError();
    CloseHandle(h);
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  }
  return LockFile(reinterpret_cast<std::intptr_t>(h));
}

std::error_code LockFile::try_lock_exclusive() noexcept {
  OVERLAPPED at{};  // offset 0
  if (LockFileEx(reinterpret_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF,
                 0xFFFFFFFF, &at))
    return {};
  return {static_cast<int>(GetLastError()), std::system_category()};
}

void LockFile::close() noexcept {
  if (handle_ != kInvalid) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kInvalid;
  }
}

}  // namespace platform
