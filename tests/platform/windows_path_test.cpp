// The text rules of Windows paths (platform/windows_path.hpp) on every system, in UTF-8 bytes and
// in wide characters: kinds and roots, the normal, extended and classic forms, paths made
// absolute against a current folder, and the names that Win32's normalisation rewrites. On
// Windows also on files: where the platform's calls put a file for each form of folder text,
// against where it really is and against Win32's own reading (GetFullPathNameW), and that a
// folder on a server that does not exist fails without anything landing on a local drive.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/windows_path.hpp"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <set>
#include <span>
#include <vector>

#include "full_path_name.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/long_path.hpp"
#include "tree_snapshot.hpp"
#endif

namespace winpath = platform::winpath;
using winpath::Kind;
using winpath::Rewrite;

namespace {

// UTF-8 text in the code units of `Char` (the cases need only the Basic Multilingual Plane).
template <class Char>
std::basic_string<Char> units(std::string_view utf8) {
  if constexpr (sizeof(Char) == 1) {
    return std::basic_string<Char>(utf8.begin(), utf8.end());
  } else {
    std::basic_string<Char> out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      char32_t c = b;
      if (b >= 0xE0) {
        c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
            (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        i += 2;
      } else if (b >= 0xC0) {
        c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
        i += 1;
      }
      out += static_cast<Char>(c);
    }
    return out;
  }
}

template <class Char>
std::basic_string_view<Char> view(const std::basic_string<Char>& text) {
  return text;
}

TEST(WindowsPath, KindsAndRoots) {
  struct Case {
    std::string text;
    Kind kind;
    std::string root;
  };
  const Case cases[] = {
      {R"(C:\Jogos\Tolvaren)", Kind::Drive, R"(C:\)"},
      {"c:/jogos", Kind::Drive, "c:/"},
      {R"(\\nas\jogos\Tolvaren)", Kind::Unc, R"(\\nas\jogos)"},
      {"//nas/jogos", Kind::Unc, "//nas/jogos"},
      {R"(\\?\C:\Jogos)", Kind::ExtendedDrive, R"(\\?\C:\)"},
      {R"(\\?\UNC\nas\jogos\Tolvaren)", Kind::ExtendedUnc, R"(\\?\UNC\nas\jogos)"},
      {R"(\\?\unc\nas\jogos)", Kind::ExtendedUnc, R"(\\?\unc\nas\jogos)"},
      {R"(\\?\Volume{0}\Jogos)", Kind::Extended, R"(\\?\Volume{0})"},
      {R"(\\?\C:)", Kind::Extended, R"(\\?\C:)"},
      {R"(\\?\)", Kind::Extended, R"(\\?\)"},
      // A device path's root is its prefix alone, which ".." climbs back to.
      {R"(\\.\C:\Jogos)", Kind::Device, R"(\\.\)"},
      {"//?/C:/Jogos", Kind::Device, "//?/"},  // only "\\?\" itself is the extended prefix
      {R"(\\.\pipe\x)", Kind::Device, R"(\\.\)"},
      {"C:Jogos", Kind::DriveRelative, "C:"},
      {"C:", Kind::DriveRelative, "C:"},
      {R"(\Jogos)", Kind::Rooted, R"(\)"},
      {R"(1:\Jogos)", Kind::Relative, ""},
      {R"(Jogos\x)", Kind::Relative, ""},
      {"", Kind::Relative, ""},
      {R"(\\nas)", Kind::Incomplete, R"(\\nas)"},
      {R"(\\nas\)", Kind::Incomplete, R"(\\nas\)"},
      {R"(\\\x)", Kind::Incomplete, R"(\\\x)"},
      {R"(\\nas\\jogos)", Kind::Incomplete, R"(\\nas\\jogos)"},
  };
  for (const Case& c : cases) {
    const winpath::Root root = winpath::root_of(std::string_view(c.text));
    EXPECT_EQ(root.kind, c.kind) << c.text;
    EXPECT_EQ(c.text.substr(0, root.length), c.root) << c.text;
    const std::wstring wide = units<wchar_t>(c.text);
    EXPECT_EQ(winpath::root_of(view(wide)).length, root.length) << c.text;
  }
  EXPECT_TRUE(winpath::is_absolute(Kind::Device));
  EXPECT_FALSE(winpath::is_absolute(Kind::Rooted));
  EXPECT_FALSE(winpath::is_absolute(Kind::Incomplete));
}

template <class Char>
void check_forms() {
  struct Case {
    std::string text, normal, extended, classic;
  };
  const Case cases[] = {
      {R"(C:\Jogos\.\Tolvaren\..\x)", R"(C:\Jogos\x)", R"(\\?\C:\Jogos\x)", R"(C:\Jogos\x)"},
      // A final separator goes, so that a join adds exactly one; a root keeps its own.
      {"C:/Jogos//x/", R"(C:\Jogos\x)", R"(\\?\C:\Jogos\x)", R"(C:\Jogos\x)"},
      {R"(C:\Jogos\\)", R"(C:\Jogos)", R"(\\?\C:\Jogos)", R"(C:\Jogos)"},
      {R"(C:\)", R"(C:\)", R"(\\?\C:\)", R"(C:\)"},
      {R"(\\?\C:\Jogos\)", R"(\\?\C:\Jogos)", R"(\\?\C:\Jogos)", R"(C:\Jogos)"},
      {R"(\\?\C:\)", R"(\\?\C:\)", R"(\\?\C:\)", R"(C:\)"},
      {R"(\\nas\jogos\)", R"(\\nas\jogos)", R"(\\?\UNC\nas\jogos)", R"(\\nas\jogos)"},
      {R"(\\?\UNC\nas\jogos\T\)", R"(\\?\UNC\nas\jogos\T)", R"(\\?\UNC\nas\jogos\T)", R"(\\nas\jogos\T)"},
      // Without it these would name the volume or the device itself.
      {R"(\\?\Volume{0}\)", R"(\\?\Volume{0}\)", R"(\\?\Volume{0}\)", R"(\\?\Volume{0}\)"},
      {R"(\\.\C:\)", R"(\\.\C:\)", R"(\\.\C:\)", R"(\\.\C:\)"},
      // The classic form keeps a last name that Win32 reads otherwise at the end of a path with a
      // separator: a final space, a device name (not in a network path).
      {R"(C:\Jogos \)", R"(C:\Jogos )", R"(\\?\C:\Jogos )", R"(C:\Jogos \)"},
      {R"(\\?\C:\Jogos\nul)", R"(\\?\C:\Jogos\nul)", R"(\\?\C:\Jogos\nul)", R"(C:\Jogos\nul\)"},
      {R"(C:\Jogos\con.x\.)", R"(C:\Jogos\con.x)", R"(\\?\C:\Jogos\con.x)", R"(C:\Jogos\con.x\)"},
      {R"(\\nas\jogos\x \)", R"(\\nas\jogos\x )", R"(\\?\UNC\nas\jogos\x )", R"(\\nas\jogos\x \)"},
      {R"(\\nas\jogos\nul)", R"(\\nas\jogos\nul)", R"(\\?\UNC\nas\jogos\nul)", R"(\\nas\jogos\nul)"},
      {R"(C:\..\..\x)", R"(C:\x)", R"(\\?\C:\x)", R"(C:\x)"},
      {R"(C:\Jogos\..)", R"(C:\)", R"(\\?\C:\)", R"(C:\)"},
      // ".." never leaves a network path's share.
      {R"(\\nas\jogos\..\..\T)", R"(\\nas\jogos\T)", R"(\\?\UNC\nas\jogos\T)", R"(\\nas\jogos\T)"},
      {"//nas/jogos/T/.", R"(\\nas\jogos\T)", R"(\\?\UNC\nas\jogos\T)", R"(\\nas\jogos\T)"},
      {R"(\\nas\jogos)", R"(\\nas\jogos)", R"(\\?\UNC\nas\jogos)", R"(\\nas\jogos)"},
      // Names stay as written, trailing dots and spaces and device names included.
      {R"(C:\Jogos \aux\Tolvaren.)", R"(C:\Jogos \aux\Tolvaren.)", R"(\\?\C:\Jogos \aux\Tolvaren.)",
       R"(C:\Jogos \aux\Tolvaren.)"},
      {R"(C:\ação\ç)", R"(C:\ação\ç)", R"(\\?\C:\ação\ç)", R"(C:\ação\ç)"},
      // The extended forms are taken literally; their classic form is what a program reads.
      {R"(\\?\C:\Jogos\..\x)", R"(\\?\C:\Jogos\..\x)", R"(\\?\C:\Jogos\..\x)", R"(C:\Jogos\..\x)"},
      {R"(\\?\C:\Jogos/x)", R"(\\?\C:\Jogos/x)", R"(\\?\C:\Jogos/x)", R"(C:\Jogos/x)"},
      {R"(\\?\UNC\nas\jogos\T)", R"(\\?\UNC\nas\jogos\T)", R"(\\?\UNC\nas\jogos\T)", R"(\\nas\jogos\T)"},
      {R"(\\?\Volume{0}\x)", R"(\\?\Volume{0}\x)", R"(\\?\Volume{0}\x)", R"(\\?\Volume{0}\x)"},
      // A device path is normalised below its prefix: ".." leaves the device too.
      {R"(\\.\C:\a\..\..\b)", R"(\\.\b)", R"(\\.\b)", R"(\\.\b)"},
      {R"(\\.\C:\..\x)", R"(\\.\x)", R"(\\.\x)", R"(\\.\x)"},
      {"//?/C:/x", R"(\\?\C:\x)", R"(\\?\C:\x)", R"(\\?\C:\x)"},
      {"//?/C:/..", R"(\\?\)", R"(\\?\)", R"(\\?\)"},
      // What is not absolute keeps its form; the extended form needs an absolute path.
      {R"(Jogos\..\..\x)", R"(..\x)", R"(Jogos\..\..\x)", R"(..\x)"},
      {R"(C:a\..\..\b)", R"(C:..\b)", R"(C:a\..\..\b)", R"(C:..\b)"},
      {R"(\a\..\..)", R"(\)", R"(\a\..\..)", R"(\)"},
      {R"(\\nas)", R"(\\nas)", R"(\\nas)", R"(\\nas)"},
  };
  for (const Case& c : cases) {
    const std::basic_string<Char> text = units<Char>(c.text);
    EXPECT_EQ(winpath::normal(view(text)), units<Char>(c.normal)) << c.text;
    EXPECT_EQ(winpath::extended(view(text)), units<Char>(c.extended)) << c.text;
    EXPECT_EQ(winpath::classic(view(text)), units<Char>(c.classic)) << c.text;
  }
}

TEST(WindowsPath, NormalExtendedAndClassicForms) {
  check_forms<char>();
  check_forms<wchar_t>();
}

template <class Char>
void check_same_paths() {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {R"(\\?\C:\Jogos\Tolvaren)", R"(C:\Jogos\Tolvaren)", true},
      {R"(C:\Jogos\Tolvaren\)", "c:/Jogos//Tolvaren", true},
      {R"(C:\Jogos\x\..\Tolvaren\.)", R"(C:\Jogos\Tolvaren)", true},
      {R"(\\nas\jogos\T)", R"(\\?\unc\nas\jogos\T\)", true},
      {"//?/C:/Jogos", R"(C:\Jogos)", true},
      {R"(C:\Jogos\tolvaren)", R"(C:\Jogos\Tolvaren)", false},  // names compare exactly
      {R"(\Jogos)", R"(\\Jogos)", false},
      {R"(\?\C:\Jogos)", R"(\\?\C:\Jogos)", false},
      {R"(\\\nas\jogos\T)", R"(\\nas\jogos\T)", false},
      {"C:Jogos", R"(C:\Jogos)", false},
      {R"(\\.\C:\Jogos)", R"(C:\Jogos)", false},
      // The extended form takes its names literally, and the engine keeps a final space.
      {R"(\\?\C:\Jogos\.)", R"(\\?\C:\Jogos)", false},
      {R"(\\?\C:\Jogos\\)", R"(\\?\C:\Jogos)", false},
      {R"(C:\Jogos )", R"(C:\Jogos)", false},
  };
  for (const Case& c : cases) {
    const std::basic_string<Char> a = units<Char>(c.a), b = units<Char>(c.b);
    EXPECT_EQ(winpath::same_path(view(a), view(b)), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(winpath::same_path(view(b), view(a)), c.same) << c.b << " and " << c.a;
  }
}

TEST(WindowsPath, OneFolderAsTheSystemGetsIt) {
  check_same_paths<char>();
  check_same_paths<wchar_t>();
}

TEST(WindowsPath, JoinsAndClassicLengths) {
  using namespace std::string_view_literals;
  EXPECT_EQ(winpath::joined(R"(C:\)"sv, "x"sv), R"(C:\x)");
  EXPECT_EQ(winpath::joined(R"(\\?\C:\Jogos)"sv, "*"sv), R"(\\?\C:\Jogos\*)");
  EXPECT_EQ(winpath::joined(R"(\\?\C:\)"sv, "*"sv), R"(\\?\C:\*)");
  EXPECT_EQ(winpath::joined(LR"(\\nas\jogos)"sv, L"x"sv), LR"(\\nas\jogos\x)");
  // UTF-16 units of the classic form, a final separator left out.
  EXPECT_EQ(winpath::classic_length(R"(\\?\C:\Jogos\)"sv), 8u);
  EXPECT_EQ(winpath::classic_length(R"(\\?\UNC\nas\jogos)"sv), 11u);
  EXPECT_EQ(winpath::classic_length(R"(C:\Jogos \)"sv), 9u);
  EXPECT_EQ(winpath::classic_length("C:\\a\xC3\xA7\xC3\xA3o\\\xF0\x9F\x8E\xAE"sv), 10u);  // "ação" and one emoji
  EXPECT_EQ(winpath::classic_length(L"C:\\a\u00E7\u00E3o\\\U0001F3AE"sv), sizeof(wchar_t) == 2 ? 10u : 9u);
}

TEST(WindowsPath, AbsoluteAgainstTheCurrentFolder) {
  struct Case {
    std::string text, current;
    std::optional<std::string> absolute;
  };
  const Case cases[] = {
      {R"(x\y)", R"(C:\work)", R"(C:\work\x\y)"},
      {"x", R"(C:\)", R"(C:\x)"},
      {R"(..\..\x)", R"(C:\work)", R"(C:\x)"},
      {".", R"(C:\work\)", R"(C:\work)"},
      {"", R"(C:\work)", R"(C:\work)"},
      {R"(\x\.\y)", R"(C:\work)", R"(C:\x\y)"},
      {R"(\x)", R"(\\nas\jogos\work)", R"(\\nas\jogos\x)"},
      {R"(..\..\x)", R"(\\nas\jogos\work)", R"(\\nas\jogos\x)"},
      {"c:x", R"(C:\work)", R"(C:\work\x)"},
      {"C:", R"(C:\work)", R"(C:\work)"},
      {"D:x", R"(C:\work)", std::nullopt},  // only the system knows drive D's current folder
      {"x", R"(\\?\C:\work)", R"(C:\work\x)"},
      {R"(D:\abs\..)", R"(C:\work)", R"(D:\abs\..)"},  // absolute: as it is
      {R"(\\nas)", R"(C:\work)", R"(\\nas)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winpath::absolute_against(std::string_view(c.text), std::string_view(c.current)), c.absolute)
        << c.text << " in " << c.current;
  }
}

template <class Char>
void check_rewrites() {
  struct Case {
    std::string text;
    Rewrite rewrite;
  };
  const Case cases[] = {
      {R"(C:\Jogos\Tolvaren)", Rewrite::None},
      {R"(C:\)", Rewrite::None},
      // Inside the path Win32 keeps a final space and a device name.
      {R"(D:\Meus Jogos \Tolvaren)", Rewrite::None},
      {R"(D:\aux\Tolvaren)", Rewrite::None},
      {R"(C:\Jogos\con.x\Tolvaren)", Rewrite::None},
      {R"(C:\Jogos\.Tolvaren\console\com10)", Rewrite::None},
      {R"(C:\Jogos\.\Tolvaren\..\x)", Rewrite::None},
      {R"(C:\Jogos\x.\..)", Rewrite::None},          // the name goes before anything reads it
      {R"(\\COM1\share.\Tolvaren)", Rewrite::None},  // server and share are no names
      // Inside the path a name loses one final dot.
      {R"(C:\Jogos.\x)", Rewrite::NameEndsInDot},
      {R"(C:\Jogos .\x)", Rewrite::NameEndsInDot},
      {R"(C:\Jogos..\x)", Rewrite::NameEndsInDot},
      {R"(C:\...\x)", Rewrite::NameEndsInDot},
      // The last name loses its final dots and spaces; a device there is the device.
      {R"(C:\Jogos\Tolvaren.)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(C:\Jogos\Tolvaren )", Rewrite::LastNameEndsInDotOrSpace},
      {R"(C:\Jogos\Tolvaren \.)", Rewrite::LastNameEndsInDotOrSpace},  // "." takes the separator away
      {R"(C:\Jogos\Tolvaren \x\..)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(\\nas\jogos\Tolvaren.)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(C:\Jogos\COM1)", Rewrite::LastNameIsDevice},
      {R"(C:\Jogos\nul .txt)", Rewrite::LastNameIsDevice},
      {R"(C:\lpt¹)", Rewrite::LastNameIsDevice},
      {R"(C:\Jogos\CONOUT$)", Rewrite::LastNameIsDevice},
      {R"(C:\Jogos\x\..\nul)", Rewrite::LastNameIsDevice},
      {"nul", Rewrite::LastNameIsDevice},
      // A separator after the last name keeps a final space and a device name, not a final dot;
      // the device is looked for in the text's own last name.
      {R"(C:\Jogos\Tolvaren \)", Rewrite::None},
      {R"(C:\Jogos\Tolvaren \x\..\)", Rewrite::None},
      {R"(C:\Jogos\nul\)", Rewrite::None},
      {R"(C:\Jogos\nul .txt\)", Rewrite::None},
      {R"(C:\Jogos\nul\.)", Rewrite::None},
      {R"(C:\Jogos\nul\x\..)", Rewrite::None},
      {R"(C:\Jogos\Tolvaren.\)", Rewrite::NameEndsInDot},
      {R"(C:\Jogos\Tolvaren..\)", Rewrite::NameEndsInDot},
      // A network path has no device names; a "\\.\" path the system resolves for the engine as
      // for any program; another "\\?\" path both take as it stands.
      {R"(\\nas\jogos\nul)", Rewrite::None},
      {R"(\\nas\jogos\x\nul .txt)", Rewrite::None},
      {R"(\\?\UNC\nas\jogos\nul .txt)", Rewrite::None},
      {R"(\\?\UNC\nas\jogos\Tolvaren )", Rewrite::LastNameEndsInDotOrSpace},
      {R"(\\.\C:\Jogos\PRN)", Rewrite::None},
      {R"(\\.\C:\Jogos.\x.)", Rewrite::None},
      {R"(\\?\Volume{0}\x.)", Rewrite::None},
      // The rule reads the classic form, which is what other programs get.
      {R"(\\?\C:\Jogos\aux)", Rewrite::LastNameIsDevice},
      {R"(\\?\C:\Jogos/x.)", Rewrite::LastNameEndsInDotOrSpace},
  };
  for (const Case& c : cases) {
    const std::basic_string<Char> text = units<Char>(c.text);
    EXPECT_EQ(winpath::rewritten_name(view(text)), c.rewrite) << c.text;
  }
}

TEST(WindowsPath, NamesThatWin32Rewrites) {
  check_rewrites<char>();
  check_rewrites<wchar_t>();
}

TEST(WindowsPath, StepsThatOnlyTheClassicFormResolves) {
  const std::pair<std::string, bool> cases[] = {
      {R"(\\?\C:\Jogos)", false},     {R"(\\?\C:\Jogos\)", false},   {R"(\\?\C:\.Jogos\..x\x..)", false},
      {R"(\\?\C:\Jogos\..\x)", true}, {R"(\\?\C:\Jogos\.\x)", true}, {R"(\\?\C:\Jogos\.)", true},
      {R"(\\?\C:\Jogos/x)", true},    {R"(\\?\C:\Jogos\\x)", true},  {R"(\\?\UNC\nas\jogos\..)", true},
      {R"(C:\Jogos\..\x)", false},  // the classic form resolves them itself
      {"//?/C:/Jogos/../x", false},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(winpath::has_literal_steps(std::string_view(text)), literal) << text;
    EXPECT_EQ(winpath::has_literal_steps(view(units<wchar_t>(text))), literal) << text;
  }
}

TEST(WindowsPath, DeviceNamesInBothUnitSizes) {
  const std::pair<std::string, bool> cases[] = {
      {"CON", true},       {"con.txt", true}, {"Com1.log.bak", true}, {"nul .txt", true},   {"lpt9", true},
      {"com¹", true},      {"LPT³.x", true},  {"conin$", true},       {"aux:stream", true}, {"console.txt", false},
      {"com10", false},    {"lpt0", false},   {".con", false},        {"com\xB9", false},   {"", false},
      {"conout$x", false},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(winpath::is_device_name(std::string_view(name)), device) << name;
    // (A lone byte above ASCII is no UTF-8, so it has no wide form.)
    if (name != "com\xB9") {
      EXPECT_EQ(winpath::is_device_name(view(units<wchar_t>(name))), device) << name;
    }
  }
}

#ifdef _WIN32

namespace fs = std::filesystem;

using testsupport::full_path_name;

// Every entry below `folder` (a classic drive path) by its path relative to it, a folder's with a
// final "\", names exactly as the file system keeps them: listed through "\\?\", which passes every
// name as it is.
void list_entries(const std::wstring& folder, const std::wstring& prefix, std::set<std::wstring>& out) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.insert(prefix + name + L"\\");
      list_entries(folder + L"\\" + name, prefix + name + L"\\", out);
    } else {
      out.insert(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

std::set<std::wstring> entries_below(const std::wstring& folder) {
  std::set<std::wstring> out;
  list_entries(folder, L"", out);
  return out;
}

std::set<std::wstring> files_below(const std::wstring& folder) {
  std::set<std::wstring> files = entries_below(folder);
  std::erase_if(files, [](const std::wstring& entry) { return entry.ends_with(L'\\'); });
  return files;
}

// Each entry directly in `folder`, removed through the extended form.
void empty_folder(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (std::wstring_view(data.cFileName) != L"." && std::wstring_view(data.cFileName) != L"..")
      names.emplace_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& name : names) EXPECT_FALSE(platform::remove_tree(L"\\\\?\\" + folder + L"\\" + name));
}

class CurrentFolder {
 public:
  explicit CurrentFolder(const std::wstring& folder) { SetCurrentDirectoryW(folder.c_str()); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  ~CurrentFolder() { SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_ = fs::current_path().native();
};

// A folder text of every form goes through the extended form, make_directories and a
// replace_file; the file must land where the text names, and nowhere else. Win32 reads the text
// as the engine does exactly where the folder rule lets it through.
TEST(WindowsPathOnFiles, EveryFormReachesTheFolderItNames) {
  testsupport::TempDir tmp("tv-winpath-");
  const std::wstring base = tmp.path().native();
  ASSERT_EQ(winpath::kind_of(std::wstring_view(base)), Kind::Drive) << tmp.path();
  std::wstring forward = base;
  for (wchar_t& c : forward)
    if (c == L'\\') c = L'/';
  const std::wstring rooted = base.substr(2);  // without the drive: below the current drive's root
  const std::wstring drive = base.substr(0, 2);
  struct Case {
    std::wstring folder;
    std::wstring lands;  // where the file really is, below base
  };
  const Case cases[] = {
      {base + L"\\drive\\a", L"drive\\a"},
      {forward + L"/forward/a", L"forward\\a"},
      {base + L"\\dots\\.\\x\\..\\a", L"dots\\a"},
      {base + L"\\\\repeated\\\\a", L"repeated\\a"},
      {L"\\\\?\\" + base + L"\\extended\\a", L"extended\\a"},
      {L"rel\\a", L"rel\\a"},
      {rooted + L"\\rooted\\a", L"rooted\\a"},
      {drive + L"drive-rel\\a", L"drive-rel\\a"},
      // Names that Win32 keeps inside a path.
      {base + L"\\Meus Jogos \\a", L"Meus Jogos \\a"},
      {base + L"\\aux\\a", L"aux\\a"},
      {base + L"\\con.x\\nul .txt\\a", L"con.x\\nul .txt\\a"},
      // A final separator, which keeps a final space or a device name for Win32 too.
      {base + L"\\final\\", L"final"},
      {base + L"\\space \\", L"space "},
      {base + L"\\nul\\", L"nul"},
      {base + L"\\dev\\nul .txt\\", L"dev\\nul .txt"},
      {base + L"\\dev\\aux\\.", L"dev\\aux"},
      {L"\\\\?\\" + base + L"\\extended\\com1\\", L"extended\\com1"},
      // Names that Win32 rewrites and the extended form keeps: the two disagree.
      {base + L"\\one.\\a", L"one.\\a"},
      {base + L"\\two..\\a", L"two..\\a"},
      {base + L"\\last.", L"last."},
      {base + L"\\last ", L"last "},
      {base + L"\\last \\.", L"last "},
      {base + L"\\last.\\", L"last."},
      {base + L"\\device\\COM1", L"device\\COM1"},
  };
  const CurrentFolder in_base(base);
  const std::string bytes = "{}";
  const auto content = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.folder).string());
    const fs::path folder(c.folder);
    const std::wstring real = base + L"\\" + c.lands;
    EXPECT_EQ(platform::extended_length(folder).native(), L"\\\\?\\" + real);
    const bool agrees = winpath::rewritten_name(std::wstring_view(c.folder)) == Rewrite::None;
    EXPECT_EQ(winpath::same_path(std::wstring_view(full_path_name(c.folder)), std::wstring_view(real)), agrees)
        << fs::path(full_path_name(c.folder)).string();
    // Where the two agree, what programs get names that folder for Win32 too.
    if (agrees) {
      const std::wstring classic = winpath::classic(std::wstring_view(c.folder));
      EXPECT_TRUE(winpath::same_path(std::wstring_view(full_path_name(classic)), std::wstring_view(real)))
          << fs::path(classic).string();
    }
    ASSERT_FALSE(platform::make_directories(folder / L".update"));
    const auto replaced = platform::replace_file(folder / L".update" / L"index.json", content);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.message();
    EXPECT_EQ(files_below(base), std::set<std::wstring>{c.lands + L"\\.update\\index.json"});
    {
      auto read = platform::File::open_read(folder / L".update" / L"index.json");
      ASSERT_TRUE(read.has_value()) << read.error().message();
      std::uint8_t buffer[8] = {};
      EXPECT_EQ(read->read(buffer), bytes.size());
    }
    const auto info = platform::entry_info(folder);
    EXPECT_TRUE(info && info->directory);
    empty_folder(base);
  }
}

// The extended form passes every name as it is written: a "/", a "." or ".." name and an empty
// name are names the file system refuses, so each call fails. Nothing is made where a resolved
// form would lead; at most the folder before the refused name, which the text names itself.
TEST(WindowsPathOnFiles, TheExtendedFormResolvesNothing) {
  testsupport::TempDir tmp("tv-winpath-");
  const std::wstring base = tmp.path().native();
  const std::string bytes = "{}";
  const auto content = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (const std::wstring_view rest : {LR"(\lit\..\a)", L"\\lit/a", LR"(\lit\.\a)", LR"(\lit\\a)"}) {
    const std::wstring text = L"\\\\?\\" + base + std::wstring(rest);
    SCOPED_TRACE(fs::path(text).string());
    EXPECT_EQ(platform::extended_length(fs::path(text)).native(), text);
    EXPECT_TRUE(platform::make_directories(fs::path(text) / L".update"));
    EXPECT_FALSE(platform::replace_file(fs::path(text) / L"index.json", content).has_value());
    const std::set<std::wstring> entries = entries_below(base);
    EXPECT_TRUE(entries.empty() || entries == std::set<std::wstring>{L"lit\\"}) << entries.size();
    empty_folder(base);
  }
}

// A network folder whose server does not exist fails every call with the system's error, and
// nothing is made on a local drive in its place: not below the current drive's root, where a
// network path read as relative to it would land, nor at any drive's root.
TEST(WindowsPathOnFiles, AFolderOnAMissingServerFailsAndNothingLandsLocally) {
  // A server name of this run's own, so that what another run left behind cannot pass for a stray.
  const std::wstring server = L"tolvaren-" + std::to_wstring(GetCurrentProcessId()) + L".invalid";
  const std::wstring folders[] = {
      L"\\\\" + server + L"\\jogos\\Tolvaren",
      L"\\\\?\\UNC\\" + server + L"\\jogos\\Tolvaren",
      L"//" + server + L"/jogos/Tolvaren",
  };
  const std::string bytes = "{}";
  const auto content = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (const std::wstring& text : folders) {
    SCOPED_TRACE(fs::path(text).string());
    const fs::path folder(text);
    EXPECT_EQ(platform::extended_length(folder).native(), L"\\\\?\\UNC\\" + server + L"\\jogos\\Tolvaren");
    EXPECT_TRUE(platform::make_directories(folder / L".update"));
    EXPECT_FALSE(platform::replace_file(folder / L".update" / L"index.json", content).has_value());
    EXPECT_FALSE(platform::File::create(folder / L"x").has_value());
    EXPECT_FALSE(platform::entry_info(folder).has_value());
    EXPECT_FALSE(platform::followed_kind(folder).has_value());
  }
  std::vector<std::wstring> roots = {L"\\"};
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i)
    if (drives & (1u << i)) roots.push_back(std::wstring(1, wchar_t(L'A' + i)) + L":\\");
  for (const std::wstring& root : roots) {
    const std::wstring stray = root + server;
    EXPECT_EQ(GetFileAttributesW(stray.c_str()), INVALID_FILE_ATTRIBUTES) << fs::path(stray).string();
  }
}

// Relative forms are made absolute against the process's current folder, as Win32 makes them.
TEST(WindowsPathOnFiles, RelativeFormsFollowTheCurrentFolder) {
  testsupport::TempDir tmp("tv-winpath-");
  const std::wstring base = tmp.path().native();
  const CurrentFolder in_base(base);
  const std::wstring relative[] = {L"x", L"x\\..\\y", L"..", L"\\z", base.substr(0, 2) + L"w", L""};
  for (const std::wstring& text : relative) {
    const auto absolute = platform::absolute_path(fs::path(text));
    ASSERT_TRUE(absolute.has_value()) << absolute.error().message();
    EXPECT_EQ(absolute->native(), full_path_name(text.empty() ? L"." : text)) << fs::path(text).string();
  }
  // An extended or network path is absolute already and stays as it is.
  for (const std::wstring_view text : {LR"(\\?\C:\a\..\b)", LR"(\\nas\jogos\a)"})
    EXPECT_EQ(platform::absolute_path(fs::path(text)).value().native(), text);
}

#endif

}  // namespace
