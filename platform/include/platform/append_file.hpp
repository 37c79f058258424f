// A file that grows at its end: the part file of a download, extended by each attempt that
// resumes it. Writes go straight to the system; the caller buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

namespace platform {

class AppendFile {
 public:
  // Opens an existing file for writing at its end; a missing file is an error, not created.
  static std::expected<AppendFile, std::error_code> open_existing(const std::filesystem::path& path) noexcept;
  // Creates the file, or truncates it when it exists.
  static std::expected<AppendFile, std::error_code> create(const std::filesystem::path& path) noexcept;

  AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}
  AppendFile& operator=(AppendFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }

  // Writes all of `bytes` at the end of the file, or fails.
  std::error_code write_all(std::span<const std::uint8_t> bytes) noexcept;
  // Closes the handle; reports what the system says on closing.
  std::error_code close() noexcept;

 private:
  static constexpr std::intptr_t kInvalid = -1;  // a POSIX descriptor or a Windows HANDLE
  explicit AppendFile(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = kInvalid;
};

}  // namespace platform
