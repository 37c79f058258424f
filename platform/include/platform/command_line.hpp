// The Windows command line of a program and its arguments, written so that the C runtime's
// parser (and CommandLineToArgvW) gives the child exactly those arguments back. A pure text
// function, so that it is tested on every system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// One argument as the runtime's rules want it: unchanged when it is not empty and holds no
// blank, tab, line feed, vertical tab or double quote; otherwise enclosed in double quotes, with
// each quote inside preceded by a backslash and the backslashes that run into a quote (also the
// closing one) doubled. Other backslashes stay single: the rules read them literally.
inline std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// The program's name always in quotes, as it is (the runtime reads a quoted name up to the next
// quote and takes backslashes in it literally), then each argument after one blank. None when
// the name is empty or holds a double quote, which no Windows file name can.
inline std::optional<std::string> windows_command_line(std::string_view program, std::span<const std::string> args) {
  if (program.empty() || program.find('"') != std::string_view::npos) return std::nullopt;
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& arg : args) {
    line += ' ';
    line += quote_windows_arg(arg);
  }
  return line;
}

}  // namespace platform
