// Child processes for tests: posix_spawn and waitpid, or CreateProcessW and its handle.
#include "child_process.hpp"

#include <cerrno>
#include <stdexcept>

#include "platform/environment.hpp"
#include "testdata.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/command_line.hpp"
#else
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace testsupport {

// The child programs are built into the same folder as the running test program, so their path is
// taken from this process's own path; it throws rather than guess when that path is unknown.
std::filesystem::path test_program(const std::string& name) {
  const auto self = platform::current_exe_path();
  if (!self) throw std::runtime_error("the test program's own path is unknown");
#ifdef _WIN32
  return self->parent_path() / utf8_path(name + ".exe");
#else
  return self->parent_path() / utf8_path(name);
#endif
}

#ifdef _WIN32

namespace {
// Copies the UTF-8 code units of `p` into a plain string for the command-line builder and the
// error messages.
std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  const auto line = platform::windows_command_line(utf8(exe), args);
  if (!line) throw std::runtime_error("no command line for " + utf8(exe));
  // CreateProcessW may write into its command-line buffer, so the line is kept in a writable wide
  // string rather than a const one.
  std::wstring command = utf8_path(*line).native();
  // The child writes what went wrong where the test's own output goes.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // Handle inheritance must be on, or the standard handles placed in `si` would not reach the
  // child.
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    throw std::runtime_error("cannot start " + utf8(exe));
  // Only the process handle is needed; the destructor closes it after waiting.
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
}

ChildProcess::~ChildProcess() {
  wait();
  CloseHandle(static_cast<HANDLE>(process_));
}

bool ChildProcess::running() {
  // A zero timeout only polls; once the process is signalled, wait() returns at once and records
  // the exit code.
  if (!ended_ && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) wait();
  return !ended_;
}

int ChildProcess::wait() {
  if (ended_) return status_;
  WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  DWORD code = 0;
  status_ = GetExitCodeProcess(static_cast<HANDLE>(process_), &code) ? static_cast<int>(code) : -1;
  ended_ = true;
  return status_;
}

#else

namespace {
// A normal exit gives its code (exit(3) gives 3); an end by a signal gives -1.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  // argv[0] is the program's path; `texts` must outlive the call because `argv` points into its
  // strings.
  std::vector<std::string> texts{exe.native()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  // The spawned child gets this process's environment through `environ`.
  if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + exe.native());
}

ChildProcess::~ChildProcess() { wait(); }

bool ChildProcess::running() {
  if (ended_) return false;
  int raw = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, so only a return equal to `pid_` means
  // it ended.
  if (waitpid(pid_, &raw, WNOHANG) == pid_) {
    status_ = status_of(raw);
    ended_ = true;
  }
  return !ended_;
}

int ChildProcess::wait() {
  if (ended_) return status_;
  int raw = 0;
  pid_t r = -1;
  // Retries when a signal interrupts the wait; any other failure gives -1 but still marks the
  // child ended, so later calls do not wait again.
  do r = waitpid(pid_, &raw, 0);
  while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? status_of(raw) : -1;
  ended_ = true;
  return status_;
}

#endif

}  // namespace testsupport
