// POSIX append files: descriptors opened with O_APPEND.
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
std::error_code last_error() noexcept { return {errno, std::generic_category()}; }
}  // namespace

std::expected<AppendFile, std::error_code> AppendFile::open_existing(const std::filesystem::path& path) noexcept {
  // No O_CREAT, so a missing file fails with ENOENT. O_APPEND puts every write at the file's
  // current end, and O_CLOEXEC keeps the descriptor from programs this process starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return AppendFile(fd);
}

std::expected<AppendFile, std::error_code> AppendFile::create(const std::filesystem::path& path) noexcept {
  // An existing file is emptied; the umask narrows the 0666 mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return AppendFile(fd);
}

std::error_code AppendFile::write_all(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write that takes nothing would be repeated forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    // A short write moves on by what was taken: 10 bytes asked and 4 written leave 6 for the next
    // pass.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code AppendFile::close() noexcept {
  if (handle_ == kInvalid) return {};
  // Marked invalid before closing, so a second close does nothing even when this one fails.
  const int fd = static_cast<int>(std::exchange(handle_, kInvalid));
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace platform
