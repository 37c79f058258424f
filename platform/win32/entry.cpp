// Win32 entry metadata: the attributes and reparse tag of the entry itself.
#include "platform/entry.hpp"

#include <windows.h>

namespace platform {

namespace {

std::error_code last_error() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

EntryInfo from_attributes(DWORD attributes, DWORD reparse_tag) noexcept {
  EntryInfo info;
  info.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.name_surrogate = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
  return info;
}

}  // namespace

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) noexcept {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it names;
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
    const std::error_code ec = ok ? std::error_code{} : last_error();
    CloseHandle(h);
    if (!ok) return std::unexpected(ec);
    return from_attributes(tag.FileAttributes, tag.ReparseTag);
  }
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::unexpected(last_error());
  // A file held open without sharing (a page file, say) can still be described by the
  // folder listing, which reports the reparse tag in dwReserved0.
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  FindClose(find);
  return from_attributes(data.dwFileAttributes, data.dwReserved0);
}

}  // namespace platform
