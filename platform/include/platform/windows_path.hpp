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
// "\\?\UNC\server\share", the prefix with its first name for the other "\\?\" paths
// ("\\?\Volume{...}"), whose names nothing resolves, and the prefix alone for a device path
// ("\\.\", "//?/"), which ".." climbs back to: Win32 reads "\\.\C:\..\x" as "\\.\x". A relative
// path has an empty root; an incomplete one is all root.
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
      if (!extended) return {Kind::Device, 4};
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

// The path as Win32 resolves it in text: "/" becomes "\", repeated separators become one, "."
// names go and ".." takes the name before it away, never the root (a network path's share
// included). A final separator goes too, so that every join adds exactly one; a root keeps its
// own ("C:\", "\"), and so do a device path's only name and the first name of another "\\?\"
// path, without which they would name the device or the volume ("\\.\C:\" is the root folder of
// "\\.\C:"). A relative path keeps the ".." that lead out of it. The extended forms, whose names
// the system takes literally, lose only a single final separator; incomplete paths come back as
// they are. Names are never changed: what Win32 would also do to trailing dots, spaces and device
// names is for rewritten_name to find.
template <class Char>
std::basic_string<Char> normal(std::basic_string_view<Char> t) {
  const Root root = root_of(t);
  if (root.kind == Kind::Incomplete) return std::basic_string<Char>(t);
  if (is_extended(root.kind)) {
    std::basic_string<Char> out(t);
    // One final separator; two would end in an empty name, which the system refuses.
    const std::size_t kept = root.kind == Kind::Extended ? root.length + 1 : root.length;
    if (out.size() > kept && out.back() == Char('\\') && out[out.size() - 2] != Char('\\')) out.pop_back();
    return out;
  }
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
  if (final_separator && root.kind == Kind::Device && names.size() == 1) out += Char('\\');
  return out;
}

// `name` joined to `folder` with one separator: none is added after a folder that ends in one (a
// root such as "C:\" or "\\?\C:\").
template <class Char>
std::basic_string<Char> joined(std::basic_string_view<Char> folder, std::basic_string_view<Char> name) {
  std::basic_string<Char> out(folder);
  if (!out.empty() && !detail::is_sep(out.back())) out += Char('\\');
  out += name;
  return out;
}

// The form in which the system gets an absolute path: "\\?\" before the normal form of a drive
// path, "\\?\UNC\" in place of a network path's two leading separators, so that no length limit
// and no further rewriting applies; a "\\.\" path and a "\\?\" path in their normal form. Any
// other text (relative, incomplete) comes back as it is: it has to be made absolute first.
template <class Char>
std::basic_string<Char> extended(std::basic_string_view<Char> t) {
  switch (kind_of(t)) {
    case Kind::Drive: return detail::widen<Char>("\\\\?\\") + normal(t);
    case Kind::Unc: return detail::widen<Char>("\\\\?\\UNC\\") + normal(t).substr(2);
    case Kind::Device:
    case Kind::ExtendedDrive:
    case Kind::ExtendedUnc:
    case Kind::Extended: return normal(t);
    default: return std::basic_string<Char>(t);
  }
}

namespace detail {

// The path with a classic prefix in place of an extended one ("\\?\C:\x" as "C:\x",
// "\\?\UNC\server\share\x" as "\\server\share\x"), nothing else changed.
template <class Char>
std::basic_string<Char> classic_prefix(std::basic_string_view<Char> t) {
  const Kind kind = kind_of(t);
  if (kind == Kind::ExtendedDrive) return std::basic_string<Char>(t.substr(4));
  if (kind == Kind::ExtendedUnc) return widen<Char>("\\\\") + std::basic_string<Char>(t.substr(8));
  return std::basic_string<Char>(t);
}

// Whether Win32 takes a last name for a device in a path of this kind: not in a network path, nor
// in a device or "\\?\" path, which name no folder of a drive.
constexpr bool reads_device_names(Kind kind) noexcept {
  return kind == Kind::Drive || kind == Kind::DriveRelative || kind == Kind::Rooted || kind == Kind::Relative;
}

}  // namespace detail

// The form in which programs and people get a path: the normal form, with "\\?\C:\x" as "C:\x"
// and "\\?\UNC\server\share\x" as "\\server\share\x" (the other "\\?\" paths keep their prefix).
// A last name that Win32 would read otherwise at the end of a path but keeps before a separator
// (one that ends in a space; a device name, where Win32 reads those) gets a final separator:
// "C:\Jogos \" and "C:\nul\" are those folders, "C:\Jogos " is "C:\Jogos" and "C:\nul" the device.
template <class Char>
std::basic_string<Char> classic(std::basic_string_view<Char> t) {
  const Kind kind = kind_of(t);
  if (kind == Kind::Extended) return normal(t);
  const std::basic_string<Char> normalised = normal(t);
  std::basic_string<Char> out =
      is_extended(kind) ? detail::classic_prefix(std::basic_string_view<Char>(normalised)) : normalised;
  const Root root = root_of(std::basic_string_view<Char>(out));
  if (root.kind == Kind::Device || out.size() <= root.length || detail::is_sep(out.back())) return out;
  std::size_t begin = out.size();
  while (begin > root.length && !detail::is_sep(out[begin - 1])) --begin;
  const std::basic_string_view<Char> last = std::basic_string_view<Char>(out).substr(begin);
  if (last.back() == Char(' ') ||
      (detail::reads_device_names(root.kind) && !detail::is_dots(last, 2) && is_device_name(last)))
    out += Char('\\');
  return out;
}

// The length of a path as Win32 measures it against its classic limit (MAX_PATH): the UTF-16
// units of its classic form, without a final separator.
template <class Char>
std::size_t classic_length(std::basic_string_view<Char> t) {
  const std::basic_string<Char> text = classic(t);
  std::basic_string_view<Char> counted(text);
  if (counted.size() > 1 && detail::is_sep(counted.back())) counted.remove_suffix(1);
  if constexpr (sizeof(Char) != 1) {
    return counted.size();
  } else {
    // UTF-8: one unit a character, two for those beyond the Basic Multilingual Plane.
    std::size_t units = 0;
    for (const Char c : counted) {
      const auto b = static_cast<unsigned char>(c);
      if ((b & 0xC0u) != 0x80u) units += b >= 0xF0u ? 2 : 1;
    }
    return units;
  }
}

// Whether two path texts name the same entry as the system gets them, without the disk: their
// normal forms in the extended form, so that "\\?\C:\x" and "C:\x" are one folder and "\x" and
// "\\x" are not; a drive letter and the "UNC" of an extended network path in either case. Names
// compare exactly: a file system may tell letter cases apart.
template <class Char>
bool same_path(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  const auto identity = [](std::basic_string_view<Char> t) {
    std::basic_string<Char> out = is_absolute(kind_of(t)) ? extended(t) : normal(t);
    switch (kind_of(std::basic_string_view<Char>(out))) {
      case Kind::ExtendedDrive: out[4] = detail::upper(out[4]); break;
      case Kind::ExtendedUnc:
        for (std::size_t i = 4; i < 7; ++i) out[i] = detail::upper(out[i]);
        break;
      case Kind::DriveRelative: out[0] = detail::upper(out[0]); break;
      default: break;
    }
    return out;
  };
  return identity(a) == identity(b);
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

// What Win32's reading of a path's classic form would do to one of its names, which the
// extended form that the engine works through keeps as written: the two would name different
// entries. A name that a separator follows and that ends in a dot loses that dot ("Jogos.\x" is
// "Jogos\x", "Jogos..\x" is "Jogos.\x"); the last name, when no separator follows it, loses every
// final dot and space ("Tolvaren. " is "Tolvaren", and so is "Tolvaren \."); a device name as the
// text's own last name makes the path that device. A separator keeps a final space and a device
// name: "Meus Jogos \x", "C:\Jogos \" and "C:\nul\" are those folders. A network path has no
// device names; a "\\.\" path, which the system resolves for the engine as for any program, and
// the other "\\?\" paths, which both get as they stand, are read alike.
enum class Rewrite { None, NameEndsInDot, LastNameEndsInDotOrSpace, LastNameIsDevice };

template <class Char>
Rewrite rewritten_name(std::basic_string_view<Char> t) {
  const std::basic_string<Char> raw = detail::classic_prefix(t);
  const std::basic_string_view<Char> text(raw);
  const Root root = root_of(text);
  if (root.kind == Kind::Device || root.kind == Kind::Extended || root.kind == Kind::Incomplete) return Rewrite::None;
  const bool final_separator = text.size() > root.length && detail::is_sep(text.back());
  const std::basic_string<Char> read = normal(text);
  const std::basic_string_view<Char> read_text(read);
  const auto names = detail::names_of(read_text, root_of(read_text).length, true);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::basic_string_view<Char> name = names[i];
    if (detail::is_dots(name, 2)) continue;  // what leads out of a relative path
    const bool last = i + 1 == names.size() && !final_separator;
    if (name.back() == Char('.')) return last ? Rewrite::LastNameEndsInDotOrSpace : Rewrite::NameEndsInDot;
    if (last && name.back() == Char(' ')) return Rewrite::LastNameEndsInDotOrSpace;
  }
  // Win32 looks for a device in the text's own last name, before "." and ".." are resolved:
  // "C:\nul\." is the folder.
  if (detail::reads_device_names(root.kind)) {
    std::size_t begin = text.size();
    while (begin > root.length && !detail::is_sep(text[begin - 1])) --begin;
    if (is_device_name(text.substr(begin))) return Rewrite::LastNameIsDevice;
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
