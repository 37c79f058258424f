// Last-write times with the system's full precision, for tests that move a file's time. On
// Windows libstdc++'s last_write_time reads and writes whole seconds only, which would make a
// file that a test put back to its old time look changed.
#pragma once

#include <chrono>
#include <filesystem>

namespace testsupport {

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Throws std::filesystem::filesystem_error when the time cannot be read or set.
FileTime mtime_of(const std::filesystem::path& path);
// Windows keeps 100 ns steps: a time between two steps is set to the earlier one.
void set_mtime(const std::filesystem::path& path, FileTime time);

}  // namespace testsupport
