// Win32 processes: the Tool Help snapshot for the listing, the full image name for each
// executable, and "taskkill.exe /F" for the forced end.
#include "platform/process.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <string_view>

#include "platform/entry.hpp"
#include "platform/long_path.hpp"
#include "system_folders.hpp"
#include "utf8.hpp"

namespace platform {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) noexcept : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const noexcept { return h_; }

 private:
  HANDLE h_;
};

using win32::to_utf8;

constexpr DWORD kTaskkillWaitMs = 10'000;

std::optional<std::filesystem::path> image_path(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) {
      buf.resize(size);
      return std::filesystem::path(std::move(buf));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::vector<ProcessEntry> list_processes(bool read_exe_paths) {
  std::vector<ProcessEntry> out;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snapshot.get(), &pe); more; more = Process32NextW(snapshot.get(), &pe)) {
    ProcessEntry entry{static_cast<ProcessId>(pe.th32ProcessID), std::nullopt};
    if (read_exe_paths) entry.exe = image_path(pe.th32ProcessID);
    out.push_back(std::move(entry));
  }
  return out;
}

ProcessId current_process_id() noexcept { return static_cast<ProcessId>(GetCurrentProcessId()); }

void force_end_process(ProcessId pid) noexcept {
  // The tool reads nothing and its output is thrown away: all three standard handles are the
  // null device, inherited by the child and by nothing else.
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_device.valid()) return;

  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::string attr_buf(attr_size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  const bool have_list = attr_size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) != 0;
  HANDLE inherited[] = {null_device.get()};
  // Without the list the child would inherit every inheritable handle; still better than not
  // ending the game at all.
  const bool limited = have_list && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                              sizeof inherited, nullptr, nullptr) != 0;

  // The size tells the system which of the two structures it gets: the extended one only goes
  // with EXTENDED_STARTUPINFO_PRESENT.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = limited ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_device.get();
  si.StartupInfo.hStdOutput = null_device.get();
  si.StartupInfo.hStdError = null_device.get();
  si.lpAttributeList = limited ? attrs : nullptr;

  // The tool is taken from the system folder by its full path (see system_folders.hpp).
  const std::optional<std::wstring> system_dir = win32::system_folder();
  if (!system_dir) {
    if (have_list) DeleteProcThreadAttributeList(attrs);
    return;
  }
  const std::wstring program = *system_dir + L"\\taskkill.exe";
  // CreateProcessW may write into the command line, so it is a local buffer.
  std::wstring command = L"\"" + program + L"\" /PID " + std::to_wstring(pid) + L" /F";
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | (limited ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                      &si.StartupInfo, &pi);
  if (have_list) DeleteProcThreadAttributeList(attrs);
  if (!started) return;
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // A tool that hangs must not hold the update run forever; the caller looks at the listing
  // again in any case.
  WaitForSingleObject(process.get(), kTaskkillWaitMs);
}

std::string canonical_path_text(const std::filesystem::path& path) {
  if (auto resolved = canonical_path(path)) return to_utf8(resolved->native());
  return to_utf8(classic_path(path).native());
}

}  // namespace platform
