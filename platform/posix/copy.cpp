// POSIX file copy: copy_file_range where the kernel offers it, read/write otherwise.
#include "platform/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  std::error_code close() noexcept {
    if (fd_ < 0) return {};
    // The descriptor is gone even when close reports an error; it must not be closed again.
    if (::close(std::exchange(fd_, -1)) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// Copies with the kernel until the source ends. Sets `fallback` when the kernel cannot copy
// between these two files at all, before any byte moved; some file systems also report a
// non-empty file as ended at once, which `size` (the source's length at the start) reveals.
std::error_code copy_in_kernel(int in, int out, std::uint64_t size, std::uint64_t& copied, bool& fallback) noexcept {
#ifdef __linux__
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) {
      if (copied == 0 && size > 0) fallback = true;
      return {};
    }
    if (errno == EINTR) continue;
    if (copied == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
      fallback = true;
      return {};
    }
    return last_error();
  }
#else
  (void)in;
  (void)out;
  (void)size;
  (void)copied;
  fallback = true;
  return {};
#endif
}

std::error_code copy_by_reads(int in, int out, std::uint64_t& copied) noexcept {
  std::vector<char> buffer;
  try {
    buffer.resize(std::size_t{1} << 20);
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    const char* p = buffer.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

std::expected<std::uint64_t, std::error_code> copy_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) noexcept {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  const mode_t mode = st.st_mode & 07777;

  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.valid()) return std::unexpected(last_error());

  std::uint64_t copied = 0;
  bool fallback = false;
  std::error_code ec = copy_in_kernel(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size), copied, fallback);
  if (!ec && fallback) ec = copy_by_reads(in.get(), out.get(), copied);
  // The umask may have narrowed the mode at creation; a replaced file keeps its old one.
  if (!ec && ::fchmod(out.get(), mode) != 0) ec = last_error();
  const std::error_code close_ec = out.close();
  if (!ec) ec = close_ec;
  if (ec) {
    ::unlink(to.c_str());
    return std::unexpected(ec);
  }
  return copied;
}

}  // namespace platform
