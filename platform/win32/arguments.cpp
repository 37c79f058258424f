// The command line of this process, split by the system's own rules.
#include "platform/arguments.hpp"

#include <windows.h>
#include <shellapi.h>

namespace platform {

namespace {

std::string narrow(const wchar_t* text) {
  // Unpaired surrogates become U+FFFD: such an argument can never equal a flag.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

}  // namespace

std::vector<std::string> process_arguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!list) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(list[i]));
  LocalFree(list);
  return args;
}

}  // namespace platform
