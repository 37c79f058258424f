// Win32 process start: CreateProcessW with a command line quoted by the C runtime's rules, no
// inherited handles, and the process and thread handles closed as soon as it runs.
#include "platform/spawn.hpp"

#include <windows.h>

#include "platform/command_line.hpp"
#include "platform/long_path.hpp"

namespace platform {

namespace {

std::error_code last_error() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Strict UTF-8 to UTF-16: an argument that is not UTF-8 is refused rather than changed.
bool to_wide(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.assign(static_cast<std::size_t>(n), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                             n) == n;
}

}  // namespace

std::error_code start_process(const std::filesystem::path& exe, std::span<const std::string> args,
                              const StartOptions& options) {
  // The program and its folder in the classic form, in which the system looks up a program and
  // which the program itself can work with; a bare name stays one, for the system's search.
  const bool absolute = winpath::is_absolute(winpath::kind_of(std::wstring_view(exe.native())));
  const std::filesystem::path program = absolute ? classic_path(exe) : exe;
  const std::optional<std::filesystem::path> folder =
      options.working_dir ? std::optional(classic_path(*options.working_dir)) : std::nullopt;
  // The line is put together as UTF-8 and converted once: the quoting rules only look at ASCII
  // characters, which UTF-16 keeps as they are.
  const std::u8string program_u8 = program.u8string();
  const std::optional<std::string> line =
      windows_command_line(std::string_view(reinterpret_cast<const char*>(program_u8.data()), program_u8.size()), args);
  if (!line) return std::make_error_code(std::errc::invalid_argument);
  std::wstring command;
  if (!to_wide(*line, command)) return std::make_error_code(std::errc::illegal_byte_sequence);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = options.no_window ? CREATE_NO_WINDOW : 0;
  // No application name: the first word of the line names the program, and a name without a
  // folder goes through the system's search (application folder, system folders, PATH).
  // CreateProcessW may write into the command line, so it gets the local buffer.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                      folder ? folder->c_str() : nullptr, &si, &pi);
  if (!started) return last_error();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace platform
