// A cap on the size of every file this process writes, for as long as the object lives: a write
// past it fails (EFBIG) the way a full disk makes it fail partway. POSIX only; on Windows
// `available()` is false and nothing is capped.
#pragma once

#include <cstddef>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
#ifndef _WIN32
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    // The signal would end the test process instead of failing the write.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
#else
    (void)bytes;
#endif
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
#ifndef _WIN32
    if (active_) (void)::setrlimit(RLIMIT_FSIZE, &saved_);
    if (old_handler_ != SIG_ERR) (void)::signal(SIGXFSZ, old_handler_);
#endif
  }

  bool available() const { return active_; }

 private:
  bool active_ = false;
#ifndef _WIN32
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_ERR;
#endif
};

}  // namespace testsupport
