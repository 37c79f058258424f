// A test's own program run as a child process that the test waits for, so that two processes
// can be made to work on the same files at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace testsupport {

// The test programs' folder holds the child programs too; `name` without ".exe".
std::filesystem::path test_program(const std::string& name);

class ChildProcess {
 public:
  // Starts `exe` with `args` (UTF-8); throws std::runtime_error when it cannot be started.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Waits for the child: a test that stops early must not leave it running.
  ~ChildProcess();

  // Whether the child has not ended yet; does not wait.
  bool running();
  // Waits for the end; the exit status, or -1 when a signal ended the child.
  int wait();

 private:
  bool ended_ = false;
  int status_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace testsupport
