// The forced end of a process on Windows: taskkill taken from the system folder by its full
// path, with a bounded wait. The POSIX side of force_end_process is covered by game_test.
#include <gtest/gtest.h>

#include "platform/process.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string>

TEST(ForceEndProcess, EndsAChildThroughTheSystemsTaskkill) {
  std::wstring system_dir(MAX_PATH, L'\0');
  system_dir.resize(GetSystemDirectoryW(system_dir.data(), static_cast<UINT>(system_dir.size())));
  ASSERT_FALSE(system_dir.empty());
  // A child that would run for half a minute on its own.
  const std::wstring program = system_dir + L"\\cmd.exe";
  std::wstring command = L"\"" + program + L"\" /c ping -n 30 127.0.0.1 > NUL";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  platform::force_end_process(static_cast<platform::ProcessId>(pi.dwProcessId));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 15'000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
}
#endif
