// Win32 append files: handles opened with FILE_APPEND_DATA, so every write lands at the end.
#include "platform/append_file.hpp"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {

std::error_code last_error() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::expected<HANDLE, std::error_code> open(const std::filesystem::path& path, DWORD disposition) noexcept {
  // Readers may look at a part file while it grows; renaming or deleting it is left to its writer.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return h;
}

}  // namespace

std::expected<AppendFile, std::error_code> AppendFile::open_existing(const std::filesystem::path& path) noexcept {
  auto h = open(path, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  return AppendFile(reinterpret_cast<std::intptr_t>(*h));
}

std::expected<AppendFile, std::error_code> AppendFile::create(const std::filesystem::path& path) noexcept {
  auto h = open(path, CREATE_ALWAYS);
  if (!h) return std::unexpected(h.error());
  return AppendFile(reinterpret_cast<std::intptr_t>(*h));
}

std::error_code AppendFile::write_all(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), want, &done, nullptr)) return last_error();
    // A write that takes nothing would be repeated forever.
    if (done == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(done);
  }
  return {};
}

std::error_code AppendFile::close() noexcept {
  if (handle_ == kInvalid) return {};
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, kInvalid));
  if (!CloseHandle(h)) return last_error();
  return {};
}

}  // namespace platform
