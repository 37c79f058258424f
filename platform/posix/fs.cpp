// POSIX files: descriptors, stat.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

int link_flag(FinalLink link) noexcept { return link == FinalLink::Refuse ? O_NOFOLLOW : 0; }
}  // namespace

std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const auto nanos = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    stamp.mtime = seconds > (kMax - nanos) / 1'000'000'000 ? kMax : seconds * 1'000'000'000 + nanos;
  }
  return stamp;
}

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path, FinalLink link) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | link_flag(link));
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

std::expected<File, std::error_code> File::create(const std::filesystem::path& path, FinalLink link) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | link_flag(link), 0666);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

std::expected<File, std::error_code> File::create_new(const std::filesystem::path& path, FinalLink link) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | link_flag(link), 0666);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

std::expected<File, std::error_code> File::open_append(const std::filesystem::path& path, FinalLink link) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | link_flag(link));
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

std::expected<std::size_t, std::error_code> File::read(std::span<std::uint8_t> buffer) noexcept {
  const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

std::error_code File::write_all(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write that takes nothing would be repeated forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code File::seek(std::uint64_t offset) noexcept {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

std::error_code File::close() noexcept {
  if (handle_ == kInvalid) return {};
  const int fd = static_cast<int>(std::exchange(handle_, kInvalid));
  // The descriptor is gone even when close reports an error; it must not be closed again.
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace platform
