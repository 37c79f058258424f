// Win32 file copy through CopyFileExW.
#include "platform/copy.hpp"

#include <windows.h>

#include "platform/long_path.hpp"

namespace platform {

std::expected<std::uint64_t, std::error_code> copy_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) noexcept {
  const auto last_error = [] { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); };
  const std::wstring source = extended_length(from), target = extended_length(to);
  if (!CopyFileExW(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, 0)) return std::unexpected(last_error());
  // The count is the size of the finished copy: a progress routine is not called by every
  // implementation of CopyFileExW (Wine calls none), and for an empty file there is no block.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error());
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace platform
