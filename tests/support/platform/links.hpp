// Links for tests that go on without one: a symbolic link (see tree_snapshot.hpp), and on
// Windows a junction.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/entry.hpp"
#include "tree_snapshot.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

// Makes `link` name `target` (a folder when `folder`); false when the system refuses, or when
// it reports success and makes nothing (Wine).
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
  try {
    if (folder) make_directory_symlink(target, link);
    else make_symlink(target, link);
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
  const auto info = platform::entry_info(link);
  return info && info->name_surrogate;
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
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return false;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, 30'000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  const auto info = platform::entry_info(link);
  return code == 0 && info && info->name_surrogate;
}
#endif

}  // namespace testsupport
