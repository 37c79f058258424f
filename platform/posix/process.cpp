// POSIX processes through /proc: one numeric folder per process, the executable behind the
// "exe" link, the run state in "stat".
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

namespace platform {

namespace {

struct DirCloser {
  void operator()(DIR* d) const noexcept { closedir(d); }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::optional<ProcessId> parse_pid(std::string_view name) {
  ProcessId pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

// The one-letter run state from /proc/PID/stat, or 0 when the file is gone. The command name in
// parentheses may itself hold ") ", so the state is found after the last ')'.
char run_state(const std::string& dir) {
  Fd f(open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return 0;
  char buf[512];
  const ssize_t n = read(f.fd, buf, sizeof buf);
  if (n <= 0) return 0;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos || close_paren + 2 >= text.size()) return 0;
  return text[close_paren + 2];
}

std::optional<std::filesystem::path> read_exe(const std::string& dir) {
  const std::string link = dir + "/exe";
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(std::move(target));
    }
    target.resize(target.size() * 2);  // possibly cut short: try again with more room
  }
}

}  // namespace

std::vector<ProcessEntry> list_processes(bool read_exe_paths) {
  std::vector<ProcessEntry> out;
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return out;
  while (const dirent* e = readdir(proc.get())) {
    const auto pid = parse_pid(e->d_name);
    if (!pid) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // A zombie has ended; only its exit status waits for the parent. 'X' is the instant of
    // removal. A vanished folder means the process ended while we were listing.
    const char state = run_state(dir);
    if (state == 0 || state == 'Z' || state == 'X') continue;
    ProcessEntry entry{*pid, std::nullopt};
    if (read_exe_paths) entry.exe = read_exe(dir);
    out.push_back(std::move(entry));
  }
  return out;
}

ProcessId current_process_id() noexcept { return static_cast<ProcessId>(getpid()); }

void force_end_process(ProcessId pid) noexcept {
  // Ids that do not fit pid_t, or 0, would address process groups; never send those.
  if (pid == 0 || pid > static_cast<ProcessId>(std::numeric_limits<pid_t>::max())) return;
  kill(static_cast<pid_t>(pid), SIGKILL);
}

std::string canonical_path_text(const std::filesystem::path& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path.string() : resolved.string();
}

}  // namespace platform
