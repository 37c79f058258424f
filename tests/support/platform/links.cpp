// Symbolic links for tests: CreateSymbolicLinkW on Windows, std::filesystem elsewhere.
#include <system_error>

#include "tree_snapshot.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

void make_link(const fs::path& target, const fs::path& link, DWORD flags) {
  // Without the privilege, Windows 10 and later make the link in developer mode only.
  flags |= SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    throw fs::filesystem_error("cannot create symlink", target, link,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

}  // namespace

void make_symlink(const fs::path& target, const fs::path& link) { make_link(target, link, 0); }

void make_directory_symlink(const fs::path& target, const fs::path& link) {
  make_link(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

#else

void make_symlink(const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }

void make_directory_symlink(const fs::path& target, const fs::path& link) {
  fs::create_directory_symlink(target, link);
}

#endif

}  // namespace testsupport
