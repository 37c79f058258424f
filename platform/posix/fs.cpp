// POSIX files: descriptors, stat, stats relative to an open folder, fsync.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "../common/replace.hpp"
#include "platform/entry.hpp"

namespace platform {

namespace {
std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

int link_flag(FinalLink link) noexcept { return link == FinalLink::Refuse ? O_NOFOLLOW : 0; }

FileStamp stamp_of(const struct stat& st) noexcept {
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

}  // namespace

std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return stamp_of(st);
}

void folder_stamps(const std::filesystem::path& folder, std::span<const std::string_view> names,
                   std::span<StampResult> out) noexcept {
  // The name as a path, for the queries that take the long way.
  const auto full = [&](std::string_view name) {
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
  };
  // A query relative to the open folder resolves one name instead of the whole path again.
  // O_PATH needs no right to list the folder, just as a full-path stat does not.
#ifdef O_PATH
  constexpr int kOpenFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), kOpenFolder);
  if (dir < 0) {
    // Whatever keeps the folder from opening, each entry's own query says it the way
    // file_stamp does.
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = file_stamp(full(names[i]));
    return;
  }
  char name[256];  // NAME_MAX and its terminator
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name too long for any folder gets the system's own answer.
    if (names[i].size() >= sizeof name) {
      out[i] = file_stamp(full(names[i]));
      continue;
    }
    names[i].copy(name, names[i].size());
    name[names[i].size()] = '\0';
    struct stat st {};
    if (::fstatat(dir, name, &st, 0) != 0) out[i] = std::unexpected(last_error());
    else out[i] = stamp_of(st);
  }
  ::close(dir);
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

std::error_code File::sync() noexcept {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
  return {};
}

std::error_code File::close() noexcept {
  if (handle_ == kInvalid) return {};
  const int fd = static_cast<int>(std::exchange(handle_, kInvalid));
  // The descriptor is gone even when close reports an error; it must not be closed again.
  if (::close(fd) != 0) return last_error();
  return {};
}

std::error_code flush_file(const std::filesystem::path& path) noexcept {
  // fsync needs no write access on Linux; a descriptor opened for reading serves.
  auto file = File::open_read(path, FinalLink::Refuse);
  if (!file) return file.error();
  if (const std::error_code ec = file->sync()) return ec;
  return file->close();
}

std::expected<void, FlushFailure> flush_files(std::span<const std::filesystem::path> paths) noexcept {
#ifdef __linux__
  // One syncfs writes back everything of its file system, which costs far less than a flush
  // per file, each with its own journal commit. A file system is flushed once, through the
  // first file met on it.
  std::vector<dev_t> done;
  for (const std::filesystem::path& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(FlushFailure{path, last_error()});
    bool seen = false;
    for (const dev_t d : done) seen = seen || d == st.st_dev;
    if (seen) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(FlushFailure{path, last_error()});
    const int rc = ::syncfs(fd);
    const std::error_code ec = rc == 0 ? std::error_code{} : last_error();
    ::close(fd);
    if (ec) return std::unexpected(FlushFailure{path, ec});
    try {
      done.push_back(st.st_dev);
    } catch (...) {
      return std::unexpected(FlushFailure{path, std::make_error_code(std::errc::not_enough_memory)});
    }
  }
  return {};
#else
  for (const std::filesystem::path& path : paths)
    if (const std::error_code ec = flush_file(path)) return std::unexpected(FlushFailure{path, ec});
  return {};
#endif
}

namespace detail {

// The rename lives in the folder's own blocks; without this a power loss may bring back the old
// name. Some file systems refuse to flush a folder at all, so a failure is not reported.
void flush_renames_in(const std::filesystem::path& target) noexcept {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    (void)::close(fd);
  }
}

// A rename(2) replaces a target that is open as well as one that is not.
bool rename_may_pass_later(std::error_code) noexcept { return false; }

bool name_taken(std::error_code ec) noexcept { return ec == std::errc::file_exists; }

std::vector<std::filesystem::path::string_type> folder_names(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path::string_type> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  return names;
}

}  // namespace detail

}  // namespace platform
