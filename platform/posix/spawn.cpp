// POSIX process start: posix_spawnp with the working folder set and every descriptor above the
// standard three closed in the child, and a detached thread that collects the child's exit
// status, so that no ended child lingers as a zombie.
#include "platform/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

class FileActions {
 public:
  FileActions() noexcept { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const noexcept { return ok_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

void reap_later(pid_t pid) noexcept {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child stays a zombie until the launcher ends; it runs all the same.
  }
}

}  // namespace

std::error_code start_process(const std::filesystem::path& exe, std::span<const std::string> args,
                              const StartOptions& options) {
  FileActions actions;
  if (!actions.ok()) return std::make_error_code(std::errc::not_enough_memory);
  if (int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0)
    return {rc, std::generic_category()};
  if (options.working_dir) {
    if (int rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str()); rc != 0)
      return {rc, std::generic_category()};
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string program = exe.native();
  argv.push_back(program.data());
  std::vector<std::string> copies(args.begin(), args.end());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec in the child (no such file, not executable, a working folder
  // that cannot be entered) as the result of the call.
  if (int rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ); rc != 0)
    return {rc, std::generic_category()};
  reap_later(pid);
  return {};
}

}  // namespace platform
