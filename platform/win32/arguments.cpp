// The command line of this process, split by the system's own rules.
#include "platform/arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include "utf8.hpp"

namespace platform {

std::vector<std::string> process_arguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!list) return args;
  // Unpaired surrogates become U+FFFD: such an argument can never equal a flag.
  for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8(list[i]));
  LocalFree(list);
  return args;
}

}  // namespace platform
