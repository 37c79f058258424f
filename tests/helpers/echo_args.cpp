// A child program for the Windows tests, where a shell script cannot stand in for one: writes
// the number of its arguments, each argument and its working folder, one to a line in UTF-8,
// to "args.txt" beside its own executable. The text goes through a temporary name, so a reader
// never sees half of it. With "--wait N" as its first arguments it then stays for N seconds,
// a stand-in for a running game client.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  namespace fs = std::filesystem;
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return 2;
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::string text = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) text += utf8(fs::path(argv[i])) + "\n";
  text += utf8(fs::current_path()) + "\n";

  const fs::path out = fs::path(self).parent_path() / "args.txt";
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) return 3;
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  if (ec) return 4;
  if (argc >= 3 && std::wstring_view(argv[1]) == L"--wait") {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
  }
  return 0;
}
