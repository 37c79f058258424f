// Links for tests: a symbolic link on POSIX; on Windows a symbolic link made without the
// privilege where the system allows that (developer mode), else none.
#pragma once

#include <filesystem>
#include <string>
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
  // Some systems (Wine) report success and make nothing: only a link that is there counts.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) == 0) return false;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  if (folder) std::filesystem::create_directory_symlink(target, link, ec);
  else std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}

#ifdef _WIN32
// Makes the junction `link` to the folder `target` with the system's own tool, as users do
// when they move a game folder to another drive; false when that fails.
inline bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::wstring system_dir(MAX_PATH, L'\0');
  system_dir.resize(GetSystemDirectoryW(system_dir.data(), static_cast<UINT>(system_dir.size())));
  const std::wstring program = system_dir + L"\\cmd.exe";
  std::wstring command = L"\"" + program + L"\" /c mklink /J \"" + link.native() + L"\" \"" + target.native() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, 30'000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return code == 0 && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#endif

}  // namespace testsupport
