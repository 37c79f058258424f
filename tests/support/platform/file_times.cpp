// Last-write times for tests: SetFileTime/GetFileTime on Windows, std::filesystem elsewhere.
#include "file_times.hpp"

#include <cstdint>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

constexpr std::int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// Backup semantics let a folder be opened as well as a file, and the wide sharing keeps the open
// from clashing with handles that others hold.
HANDLE open_attributes(const fs::path& path, DWORD access) {
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("open for its times", path);
  return h;
}

}  // namespace

FileTime mtime_of(const fs::path& path) {
  HANDLE h = open_attributes(path, FILE_READ_ATTRIBUTES);
  FILETIME ft{};
  const BOOL ok = GetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  if (!ok) fail("read the last-write time", path);
  // FILETIME counts 100 ns ticks in two 32-bit halves; they are joined, shifted to the Unix epoch
  // and scaled to nanoseconds.
  const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return FileTime(std::chrono::nanoseconds((ticks - kUnixEpoch) * 100));
}

void set_mtime(const fs::path& path, FileTime time) {
  const std::int64_t ns = time.time_since_epoch().count();
  // Division truncates toward zero, so for -150 ns it gives -1 and the remainder of -50 moves it
  // to -2, the earlier step.
  std::int64_t ticks = ns / 100;
  if (ns % 100 < 0) --ticks;  // toward the past, like the truncation of later times
  ticks += kUnixEpoch;
  // Splits the tick count back into the low and high halves.
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  HANDLE h = open_attributes(path, FILE_WRITE_ATTRIBUTES);
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  if (!ok) fail("set the last-write time", path);
}

#else

// Converts from the file clock to system time at nanosecond precision, the same type that the
// Windows branch returns.
FileTime mtime_of(const fs::path& path) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(path)));
}

void set_mtime(const fs::path& path, FileTime time) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(time));
}

#endif

}  // namespace testsupport
