// The extended-length form of Windows paths ("\\?\C:\...", "\\?\UNC\server\share\..."), which
// lifts the 260-character limit of the classic form. A pure text rule, so that it is tested on
// every system; the Win32 back end hands every path through extended_length() to the system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The extended form of an absolute Windows path text: "\\?\" before a drive path ("C:\x"),
// "\\?\UNC\" in place of the two leading separators of a UNC path ("\\server\share\x"). A text
// that already has a "\\?\" or "\\.\" prefix, and any text that is not an absolute drive or
// UNC path, comes back unchanged. Forward slashes of a converted path become backslashes: the
// extended form passes names to the file system without any rewriting.
template <class Char>
std::basic_string<Char> extended_length_text(std::basic_string_view<Char> path) {
  auto sep = [](Char c) { return c == Char('\\') || c == Char('/'); };
  auto letter = [](Char c) { return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z')); };
  auto backslashed = [&](std::basic_string_view<Char> rest) {
    std::basic_string<Char> out(rest);
    for (Char& c : out)
      if (c == Char('/')) c = Char('\\');
    return out;
  };
  const std::basic_string<Char> verbatim{Char('\\'), Char('\\'), Char('?'), Char('\\')};
  if (path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == Char('?') || path[2] == Char('.')) &&
      sep(path[3]))
    return std::basic_string<Char>(path);
  if (path.size() >= 3 && letter(path[0]) && path[1] == Char(':') && sep(path[2])) return verbatim + backslashed(path);
  if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
    const std::basic_string<Char> unc{Char('U'), Char('N'), Char('C'), Char('\\')};
    return verbatim + unc + backslashed(path.substr(2));
  }
  return std::basic_string<Char>(path);
}

// The path as the system should get it. On Windows: made absolute, "." and ".." resolved (the
// extended form does not resolve them) and given the extended prefix; elsewhere unchanged.
std::filesystem::path extended_length(const std::filesystem::path& path);

}  // namespace platform
