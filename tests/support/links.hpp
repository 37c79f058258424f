// Links for tests: a symbolic link on POSIX; on Windows a symbolic link made without the
// privilege where the system allows that (developer mode), else none.
#pragma once

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

// Makes `link` name `target` (a folder when `folder`); false when the system refuses.
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
  DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  flags |= 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
#else
  std::error_code ec;
  if (folder) std::filesystem::create_directory_symlink(target, link, ec);
  else std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}

}  // namespace testsupport
