// A child program for the tests of a second launcher on the same folder: takes the exclusive lock
// that an update run takes on LOCK, says so by writing "locked" and a line break to RECORD (under
// a temporary name first, so that a reader never meets half of it), and holds the lock until a
// file appears at RELEASE, or for two minutes at most, so that a test that stops early leaves no
// child behind for long. Ends with status 0 when it held the lock, 1 when it could not take it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/arguments.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "testdata.hpp"

int main() {
  const std::vector<std::string> args = platform::process_arguments();
  if (args.size() != 4) {
    std::fputs("usage: hold_lock LOCK RECORD RELEASE\n", stderr);
    return 2;
  }
  auto lock = platform::LockFile::open(testsupport::utf8_path(args[1]));
  if (!lock || lock->try_lock_exclusive()) {
    std::fputs("hold_lock: the lock is not to be had\n", stderr);
    return 1;
  }
  constexpr std::string_view kLocked = "locked\n";
  if (!platform::replace_file(testsupport::utf8_path(args[2]),
                              std::span(reinterpret_cast<const std::uint8_t*>(kLocked.data()), kLocked.size()))) {
    std::fputs("hold_lock: the record cannot be written\n", stderr);
    return 1;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const std::filesystem::path release = testsupport::utf8_path(args[3]);
  std::error_code error;
  while (!std::filesystem::exists(release, error) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}
