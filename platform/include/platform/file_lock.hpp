// An exclusive, non-blocking lock on a whole file, held through an open handle: the lock that
// admits one update run per install folder, across processes and within one process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

class LockFile {
 public:
  // Opens `path` for writing, creating it when absent; an existing file is neither truncated
  // nor otherwise changed. A link in place of the file is refused, not followed.
  [[nodiscard]] static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path) noexcept;

  LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  // Takes an exclusive lock over the whole file without waiting. It fails when any other open
  // handle holds a lock on the file, also one of this process. The lock lasts until close().
  [[nodiscard]] std::error_code try_lock_exclusive() noexcept;
  // Closes the handle, which releases the lock; the file stays.
  void close() noexcept;

 private:
  static constexpr std::intptr_t kInvalid = -1;  // a POSIX descriptor or a Windows HANDLE
  explicit LockFile(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = kInvalid;
};

}  // namespace platform
