// POSIX run lock: an open-file-description lock, which belongs to the open file rather than to
// the process, so a second open of the same file in this process is refused as well.
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return LockFile(fd);
}

std::error_code LockFile::try_lock_exclusive() noexcept {
  const int fd = static_cast<int>(handle_);
#ifdef F_OFD_SETLK
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return {};
#else
  // flock locks also belong to the open file description.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
#endif
  return {errno, std::generic_category()};
}

void LockFile::close() noexcept {
  if (handle_ != kInvalid) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
}

}  // namespace platform
