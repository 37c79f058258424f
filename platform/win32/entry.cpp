// Win32 entries: the attributes and reparse tag of the entry itself, a removal that deletes a
// reparse point as a name, GetFinalPathNameByHandleW, MoveFileExW without copying, and the
// extended-length form of every path.
#include "platform/entry.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "long_path_text.hpp"
#include "platform/long_path.hpp"

namespace platform {

namespace {

std::error_code last_error() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

EntryInfo from_attributes(DWORD attributes, DWORD reparse_tag) noexcept {
  EntryInfo info;
  info.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.name_surrogate = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
  return info;
}

// Deletes a file, or a folder that is empty or a reparse point; a read-only file is made
// writable first, as deleting it is what was asked.
std::error_code remove_one(const std::wstring& path, bool directory) noexcept {
  const BOOL ok = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (ok) return {};
  if (GetLastError() != ERROR_ACCESS_DENIED) return last_error();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return {ERROR_ACCESS_DENIED, std::system_category()};
  SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if ((directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) != 0) return {};
  return last_error();
}

std::error_code remove_entry(const std::wstring& path, const EntryInfo& info) noexcept {
  // A link or junction is never entered: it goes as a name, also when it names a folder.
  if (info.name_surrogate || !info.directory) return remove_one(path, info.directory);
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(winpath::joined<wchar_t>(path, L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return last_error();
  std::error_code ec;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // The listing reports the reparse tag in dwReserved0, so the child needs no second query.
    ec = remove_entry(winpath::joined<wchar_t>(path, name), from_attributes(data.dwFileAttributes, data.dwReserved0));
  } while (!ec && FindNextFileW(find, &data));
  if (!ec && GetLastError() != ERROR_NO_MORE_FILES) ec = last_error();
  FindClose(find);
  if (ec) return ec;
  return remove_one(path, true);
}

}  // namespace

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) noexcept {
  const std::filesystem::path full = extended_length(path);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it names;
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened.
  HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  HANDLE find = FindFirstFileW(full.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  FindClose(find);
  return from_attributes(data.dwFileAttributes, data.dwReserved0);
}

std::expected<FileKind, std::error_code> followed_kind(const std::filesystem::path& path) noexcept {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows every link and junction; no access
  // right is needed for the attributes.
  HANDLE h = CreateFileW(extended_length(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return FileKind::Other;  // a device, a pipe
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::File;
}

bool is_missing(std::error_code ec) noexcept {
  if (ec.category() != std::system_category()) return ec == std::errc::no_such_file_or_directory;
  return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
}

std::error_code remove_tree(const std::filesystem::path& path) noexcept {
  try {
    const std::filesystem::path full = extended_length(path);
    const auto info = entry_info(full);
    if (!info) return is_missing(info.error()) ? std::error_code{} : info.error();
    return remove_entry(full.native(), *info);
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) noexcept {
  const std::filesystem::path full = extended_length(path);
  // Opening the entry without FILE_FLAG_OPEN_REPARSE_POINT follows every link and junction;
  // its final name is the resolved path.
  HANDLE h = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const std::error_code ec = last_error();
      CloseHandle(h);
      return std::unexpected(ec);
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // n counts the terminating null when the buffer was too small
  }
  CloseHandle(h);
  // The standard library's paths (MinGW's) take a "\\?\" path for a relative one.
  return std::filesystem::path(winpath::classic(std::wstring_view(buf)));
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  // No MOVEFILE_COPY_ALLOWED: a move to another volume must fail rather than turn into a
  // copy that a crash can leave half done.
  if (!MoveFileExW(extended_length(from).c_str(), extended_length(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return {};
}

std::error_code make_directories(const std::filesystem::path& path) noexcept {
  try {
    const std::optional<std::wstring> full = win32::absolute_text(path.native());
    if (!full) return last_error();
    // The folders are walked in the extended form's own text: its root (a drive, or a network
    // path's share) is never made, and every name is the one the system will get.
    const std::wstring extended = winpath::extended(std::wstring_view(*full));
    const winpath::Root root = winpath::root_of(std::wstring_view(extended));
    if (!winpath::is_absolute(root.kind)) return {ERROR_BAD_PATHNAME, std::system_category()};
    std::wstring_view target(extended);
    while (target.size() > root.length && target.back() == L'\\') target.remove_suffix(1);
    // ends[i] is where the i-th folder below the root ends.
    std::vector<std::size_t> ends;
    for (std::size_t i = root.length + 1; i < target.size(); ++i)
      if (target[i] == L'\\' && target[i - 1] != L'\\') ends.push_back(i);
    if (target.size() > root.length) ends.push_back(target.size());
    const auto folder = [&](std::size_t i) { return std::filesystem::path(std::wstring(target.substr(0, ends[i]))); };
    if (ends.empty()) {
      const auto info = entry_info(std::filesystem::path(std::wstring(target)));
      if (!info) return info.error();
      return info->directory ? std::error_code{} : std::error_code(ERROR_DIRECTORY, std::system_category());
    }
    // From the deepest folder up to the first that is there; what cannot be looked at is made
    // (or refused by the system) below.
    std::size_t made = ends.size();
    for (; made > 0; --made) {
      const auto info = entry_info(folder(made - 1));
      if (!info) continue;
      if (!info->directory) return {ERROR_ALREADY_EXISTS, std::system_category()};
      break;
    }
    for (; made < ends.size(); ++made) {
      const std::filesystem::path next = folder(made);
      if (CreateDirectoryW(next.c_str(), nullptr)) continue;
      const std::error_code ec = last_error();
      if (ec.value() == ERROR_ALREADY_EXISTS) {
        if (const auto info = entry_info(next); info && info->directory) continue;
      }
      return ec;
    }
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code remove_entry(const std::filesystem::path& path) noexcept {
  try {
    const std::filesystem::path full = extended_length(path);
    const auto info = entry_info(full);
    if (!info) return info.error();
    return remove_one(full.native(), info->directory);
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::expected<bool, std::error_code> is_empty_folder(const std::filesystem::path& path) noexcept {
  try {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(winpath::joined<wchar_t>(extended_length(path).native(), L"*").c_str(),
                                   FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    bool empty = true;
    do {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") empty = false;
    } while (empty && FindNextFileW(find, &data));
    FindClose(find);
    return empty;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
}

}  // namespace platform
