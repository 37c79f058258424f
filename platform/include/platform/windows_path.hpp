// Windows path text, one rule for every caller: the kind of a path, told from its first
// characters as Win32 tells it; its root, which "." and ".." never leave; the normal form, the
// extended form ("\\?\") that the system gets and the classic form that programs and people get;
// and the names that Win32's own normalisation of the classic form would rewrite. Pure text on
// the path's own characters (UTF-8 bytes or UTF-16 units), tested on every system; the Win32
// back end hands every path through it. The standard library cannot stand in: MinGW's
// std::filesystem gives "\\server\share" no root name, so its absolute, lexically_normal,
// root_name and is_absolute turn a network path into a folder of the current drive and take a
// "\\?\" path for a relative one.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::winpath {

enum class Kind {
  Drive,          // "C:\x"
  Unc,            // "\\server\share\x"
  ExtendedDrive,  // "\\?\C:\x"
  ExtendedUnc,    // "\\?\UNC\server\share\x"
  Extended,       // any other "\\?\" path, as "\\?\Volume{...}\x"
  Device,         // "\\.\C:\x", and "//?/x", which its separators make no extended path
  DriveRelative,  // "C:x": relative to the current folder of drive C
  Rooted,         // "\x": relative to the root of the current drive
  Relative,       // "x\y"
  Incomplete,     // two separators without both a server and a share: "\\server", "\\\x"
};

// The kind and the length of the root: "C:\", "C:", "\", "\\server\share", "\\?\C:\",
// "\\?\UNC\server\share", or the prefix with its first name for the other "\\?\" and "\\.\"
// paths ("\\.\C:", "\\?\Volume{...}"). A relative path has an empty root; an incomplete one is
// all root.
struct Root {
  Kind kind = Kind::Relative;
  std::size_t length = 0;
};

// Absolute in the Windows sense: a drive with a separator, a network path, a "\\?\" or a "\\.\"
// path. "C:x" and "\x" depend on the current folder.
constexpr bool is_absolute(Kind kind) noexcept {
  return kind == Kind::Drive || kind == Kind::Unc || kind == Kind::ExtendedDrive || kind == Kind::ExtendedUnc ||
         kind == Kind::Extended || kind == Kind::Device;
}

// The "\\?\" forms, whose names the system takes as written: nothing in them is resolved.
constexpr bool is_extended(Kind kind) noexcept {
  return kind == Kind::ExtendedDrive || kind == Kind::ExtendedUnc || kind == Kind::Extended;
}

namespace detail {

template <class Char>
constexpr bool is_sep(Char c) noexcept {
  return c == Char('\\') || c == Char('/');
}

template <class Char>
constexpr bool is_letter(Char c) noexcept {
  return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <class Char>
constexpr Char upper(Char c) noexcept {
  return (c >= Char('a') && c <= Char('z')) ? Char(c - Char('a') + Char('A')) : c;
}

template <class Char>
std::basic_string<Char> widen(std::string_view ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

template <class Char>
bool is_dots(std::basic_string_view<Char> name, std::size_t count) noexcept {
  if (name.size() != count) return false;
  for (const Char c : name)
    if (c != Char('.')) return false;
  return true;
}

// The names after `from`, split at every separator ("\" only in the extended forms, whose "/" is
// part of a name); empty ones (repeated separators) left out.
template <class Char>
std::vector<std::basic_string_view<Char>> names_of(std::basic_string_view<Char> t, std::size_t from, bool both) {
  std::vector<std::basic_string_view<Char>> names;
  const auto sep = [both](Char c) { return both ? is_sep(c) : c == Char('\\'); };
  std::size_t i = from;
  while (i < t.size()) {
    if (sep(t[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && !sep(t[end])) ++end;
    names.push_back(t.substr(i, end - i));
    i = end;
  }
  return names;
}

}  // namespace detail

template <class Char>
Root root_of(std::basic_string_view<Char> t) noexcept {
  using detail::is_letter;
  using detail::is_sep;
  const std::size_t n = t.size();
  const auto name_end = [&](std::size_t i, bool both) {
    while (i < n && !(both ? is_sep(t[i]) : t[i] == Char('\\'))) ++i;
    return i;
  };
  if (n >= 2 && is_sep(t[0]) && is_sep(t[1])) {
    if (n >= 4 && (t[2] == Char('?') || t[2] == Char('.')) && is_sep(t[3])) {
      // Only the four characters "\\?\" make the extended prefix; "//?/" is a device path that the
      // system normalises like "\\.\".
      const bool extended = t[0] == Char('\\') && t[1] == Char('\\') && t[2] == Char('?') && t[3] == Char('\\');
      if (!extended) return {Kind::Device, name_end(4, true)};
      if (n >= 7 && is_letter(t[4]) && t[5] == Char(':') && t[6] == Char('\\')) return {Kind::ExtendedDrive, 7};
      const std::size_t first = name_end(4, false);
      using detail::upper;
      if (first == 7 && first < n && upper(t[4]) == Char('U') && upper(t[5]) == Char('N') && upper(t[6]) == Char('C')) {
        const std::size_t server_end = name_end(first + 1, false);
        return {Kind::ExtendedUnc, server_end < n ? name_end(server_end + 1, false) : server_end};
      }
      return {Kind::Extended, first};
    }
    const std::size_t server_end = name_end(2, true);
    if (server_end == 2 || server_end == n) return {Kind::Incomplete, n};
    const std::size_t share_end = name_end(server_end + 1, true);
    if (share_end == server_end + 1) return {Kind::Incomplete, n};
    return {Kind::Unc, share_end};
  }
  if (n >= 2 && is_letter(t[0]) && t[1] == Char(':')) {
    if (n >= 3 && is_sep(t[2])) return {Kind::Drive, 3};
    return {Kind::DriveRelative, 2};
  }
  if (n >= 1 && is_sep(t[0])) return {Kind::Rooted, 1};
  return {};
}

template <class Char>
Kind kind_of(std::basic_string_view<Char> t) noexcept {
  return root_of(t).kind;
}

// The path as Win32 resolves it in text: "/" becomes "\", repeated separators become one, "."
// names go and ".." takes the name before it away, never the root (a network path's share
// included); a final separator stays. A relative path keeps the ".." that lead out of it. The
// extended forms, whose names the system takes literally, and incomplete paths come back as
// they are. Names are never changed: what Win32 would also do to trailing dots, spaces and
// device names is for rewritten_name to find.
template <class Char>
std::basic_string<Char> normal(std::basic_string_view<Char> t) {
  const Root root = root_of(t);
  if (is_extended(root.kind) || root.kind == Kind::Incomplete) return std::basic_string<Char>(t);
  std::basic_string<Char> out(t.substr(0, root.length));
  for (Char& c : out)
    if (c == Char('/')) c = Char('\\');
  const bool relative = root.kind == Kind::Relative || root.kind == Kind::DriveRelative;
  std::vector<std::basic_string_view<Char>> names;
  for (const auto name : detail::names_of(t, root.length, true)) {
    if (detail::is_dots(name, 1)) continue;
    if (detail::is_dots(name, 2)) {
      if (!names.empty() && !detail::is_dots(names.back(), 2)) {
        names.pop_back();
        continue;
      }
      if (!relative) continue;
    }
    names.push_back(name);
  }
  const bool joins = !out.empty() && out.back() != Char('\\') && root.kind != Kind::DriveRelative;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0 || joins) out += Char('\\');
    out += names[i];
  }
  const bool final_separator = t.size() > root.length && detail::is_sep(t.back());
  if (final_separator && !out.empty() && out.back() != Char('\\') && (!names.empty() || joins)) out += Char('\\');
  return out;
}

// The form in which the system gets an absolute path: "\\?\" before the normal form of a drive
// path, "\\?\UNC\" in place of a network path's two leading separators, so that no length limit
// and no further rewriting applies; a "\\.\" path in its normal form; a "\\?\" path as it stands.
// Any other text (relative, incomplete) comes back as it is: it has to be made absolute first.
template <class Char>
std::basic_string<Char> extended(std::basic_string_view<Char> t) {
  switch (kind_of(t)) {
    case Kind::Drive: return detail::widen<Char>("\\\\?\\") + normal(t);
    case Kind::Unc: return detail::widen<Char>("\\\\?\\UNC\\") + normal(t).substr(2);
    case Kind::Device: return normal(t);
    default: return std::basic_string<Char>(t);
  }
}

// The form in which programs and people get a path: "\\?\C:\x" as "C:\x" and
// "\\?\UNC\server\share\x" as "\\server\share\x", the other "\\?\" paths as they stand, every
// other path in its normal form.
template <class Char>
std::basic_string<Char> classic(std::basic_string_view<Char> t) {
  switch (kind_of(t)) {
    case Kind::ExtendedDrive: return std::basic_string<Char>(t.substr(4));
    case Kind::ExtendedUnc: return detail::widen<Char>("\\\\") + std::basic_string<Char>(t.substr(8));
    case Kind::Extended: return std::basic_string<Char>(t);
    default: return normal(t);
  }
}

// `t` made absolute against `current`, the process's current folder (an absolute path), and
// normalised: a relative path below the current folder, a rooted one ("\x") below its root, a
// drive-relative one ("C:x") below the current folder when that lies on the same drive. None for
// a drive-relative path of another drive, whose current folder only the system knows: the caller
// asks for it and comes back with it as `current`. An absolute or incomplete path comes back as
// it is.
template <class Char>
std::optional<std::basic_string<Char>> absolute_against(std::basic_string_view<Char> t,
                                                        std::basic_string_view<Char> current) {
  const Root root = root_of(t);
  if (is_absolute(root.kind) || root.kind == Kind::Incomplete) return std::basic_string<Char>(t);
  // The base in the classic form, so that what is appended is resolved like the rest.
  std::basic_string<Char> base = classic(current);
  const Root base_root = root_of(std::basic_string_view<Char>(base));
  const auto joined = [](std::basic_string<Char> folder, std::basic_string_view<Char> rest) {
    if (!folder.empty() && !detail::is_sep(folder.back()) && !rest.empty()) folder += Char('\\');
    folder += rest;
    return normal(std::basic_string_view<Char>(folder));
  };
  switch (root.kind) {
    case Kind::Relative: return joined(std::move(base), t);
    case Kind::Rooted: {
      std::basic_string<Char> drive = base.substr(0, base_root.length);
      while (!drive.empty() && detail::is_sep(drive.back())) drive.pop_back();
      drive += t;
      return normal(std::basic_string_view<Char>(drive));
    }
    default: {  // drive-relative
      if (base_root.kind != Kind::Drive || detail::upper(base[0]) != detail::upper(t[0])) return std::nullopt;
      return joined(std::move(base), t.substr(2));
    }
  }
}

// Whether Win32 takes `name` for a device (con, prn, aux, nul, com1 to com9, lpt1 to lpt9, the
// ports with the superscript digits one to three, conin$, conout$, in any ASCII case): it cuts
// the name at its first "." (or ":", which opens a stream name) and drops the spaces before the
// cut, so "nul .txt" is the device as "nul.txt" is. A name that begins with "." is no device.
template <class Char>
bool is_device_name(std::basic_string_view<Char> name) noexcept {
  std::size_t cut = 0;
  while (cut < name.size() && name[cut] != Char('.') && name[cut] != Char(':')) ++cut;
  std::basic_string_view<Char> stem = name.substr(0, cut);
  while (!stem.empty() && stem.back() == Char(' ')) stem.remove_suffix(1);
  // The stem as code points, ASCII letters lower-cased; UTF-8 needs only the two-byte forms of
  // the superscripts, every other byte above ASCII matches nothing.
  using Unit = std::make_unsigned_t<Char>;
  char32_t code[8] = {};
  std::size_t length = 0;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (length == std::size(code)) return false;
    char32_t c = static_cast<Unit>(stem[i]);
    if constexpr (sizeof(Char) == 1) {
      if (c >= 0x80) {
        const char32_t next = i + 1 < stem.size() ? static_cast<Unit>(stem[i + 1]) : 0;
        const bool superscript = c == 0xC2 && (next == 0xB9 || next == 0xB2 || next == 0xB3);
        c = superscript ? next : char32_t{0xFFFD};
        if (superscript) ++i;
      }
    }
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    code[length++] = c;
  }
  static constexpr std::u32string_view kNames[] = {
      U"con",       U"prn",       U"aux",       U"nul",       U"com1",   U"com2",    U"com3",      U"com4",
      U"com5",      U"com6",      U"com7",      U"com8",      U"com9",   U"lpt1",    U"lpt2",      U"lpt3",
      U"lpt4",      U"lpt5",      U"lpt6",      U"lpt7",      U"lpt8",   U"lpt9",    U"com\u00B9", U"com\u00B2",
      U"com\u00B3", U"lpt\u00B9", U"lpt\u00B2", U"lpt\u00B3", U"conin$", U"conout$",
  };
  const std::u32string_view stem_code(code, length);
  for (const std::u32string_view device : kNames)
    if (stem_code == device) return true;
  return false;
}

// What Win32's normalisation of a path's classic form would do to one of its names, which the
// extended form that the engine works through keeps as written: the two would name different
// entries. A name inside the path that ends in a dot loses that dot ("Jogos.\x" is "Jogos\x",
// "Jogos..\x" is "Jogos.\x"); the last name loses every final dot and space ("Tolvaren. " is
// "Tolvaren"); a device name as the last name is the device. A final space or a device name
// inside the path stays as written.
enum class Rewrite { None, NameEndsInDot, LastNameEndsInDotOrSpace, LastNameIsDevice };

template <class Char>
Rewrite rewritten_name(std::basic_string_view<Char> t) {
  const std::basic_string<Char> read = normal(std::basic_string_view<Char>(classic(t)));
  const std::basic_string_view<Char> text(read);
  const Root root = root_of(text);
  const auto names = detail::names_of(text, root.length, !is_extended(root.kind));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::basic_string_view<Char> name = names[i];
    if (detail::is_dots(name, 2)) continue;  // what leads out of a relative path
    const Char last = name.back();
    if (i + 1 == names.size()) {
      if (last == Char('.') || last == Char(' ')) return Rewrite::LastNameEndsInDotOrSpace;
      if (is_device_name(name)) return Rewrite::LastNameIsDevice;
    } else if (last == Char('.')) {
      return Rewrite::NameEndsInDot;
    }
  }
  return Rewrite::None;
}

// Whether a "\\?\" path holds what only the classic form resolves and the extended form takes
// literally, as part of a name: a "/", a "." or ".." name, or an empty name between two "\".
template <class Char>
bool has_literal_steps(std::basic_string_view<Char> t) {
  if (!is_extended(kind_of(t))) return false;
  std::size_t i = 4;
  while (i <= t.size()) {
    std::size_t end = i;
    while (end < t.size() && t[end] != Char('\\')) ++end;
    const std::basic_string_view<Char> name = t.substr(i, end - i);
    if (detail::is_dots(name, 1) || detail::is_dots(name, 2)) return true;
    if (name.empty() && end < t.size()) return true;
    for (const Char c : name)
      if (c == Char('/')) return true;
    i = end + 1;
  }
  return false;
}

}  // namespace platform::winpath
