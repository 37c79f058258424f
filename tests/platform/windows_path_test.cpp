// The text rules of Windows paths (platform/windows_path.hpp) on every system, in UTF-8 bytes and
// in wide characters: kinds and roots, the normal, extended and classic forms, paths made
// absolute against a current folder, and the names that Win32's normalisation rewrites.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/windows_path.hpp"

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
      {R"(\\.\C:\Jogos)", Kind::Device, R"(\\.\C:)"},
      {"//?/C:/Jogos", Kind::Device, "//?/C:"},  // only "\\?\" itself is the extended prefix
      {R"(\\.\pipe\x)", Kind::Device, R"(\\.\pipe)"},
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
      {"C:/Jogos//x/", R"(C:\Jogos\x\)", R"(\\?\C:\Jogos\x\)", R"(C:\Jogos\x\)"},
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
      // A device path is normalised below its device.
      {R"(\\.\C:\a\..\..\b)", R"(\\.\C:\b)", R"(\\.\C:\b)", R"(\\.\C:\b)"},
      {"//?/C:/x", R"(\\?\C:\x)", R"(\\?\C:\x)", R"(\\?\C:\x)"},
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
      {R"(C:\Jogos\x.\..)", Rewrite::None},  // the name goes before anything reads it
      {R"(\\COM1\share.\Tolvaren)", Rewrite::None},  // server and share are no names
      // Inside the path a name loses one final dot.
      {R"(C:\Jogos.\x)", Rewrite::NameEndsInDot},
      {R"(C:\Jogos .\x)", Rewrite::NameEndsInDot},
      {R"(C:\Jogos..\x)", Rewrite::NameEndsInDot},
      {R"(C:\...\x)", Rewrite::NameEndsInDot},
      // The last name loses its final dots and spaces; a device there is the device.
      {R"(C:\Jogos\Tolvaren.)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(C:\Jogos\Tolvaren )", Rewrite::LastNameEndsInDotOrSpace},
      {R"(C:\Jogos\Tolvaren..\)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(\\nas\jogos\Tolvaren.)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(C:\Jogos\COM1)", Rewrite::LastNameIsDevice},
      {R"(C:\Jogos\nul .txt)", Rewrite::LastNameIsDevice},
      {R"(C:\lpt¹)", Rewrite::LastNameIsDevice},
      {R"(C:\Jogos\CONOUT$)", Rewrite::LastNameIsDevice},
      // The rule reads the classic form, which is what other programs get.
      {R"(\\?\C:\Jogos\aux)", Rewrite::LastNameIsDevice},
      {R"(\\?\UNC\nas\jogos\nul .txt)", Rewrite::LastNameIsDevice},
      {R"(\\?\C:\Jogos/x.)", Rewrite::LastNameEndsInDotOrSpace},
      {R"(\\.\C:\Jogos\PRN)", Rewrite::LastNameIsDevice},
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
      {R"(\\?\C:\Jogos)", false},
      {R"(\\?\C:\Jogos\)", false},
      {R"(\\?\C:\.Jogos\..x\x..)", false},
      {R"(\\?\C:\Jogos\..\x)", true},
      {R"(\\?\C:\Jogos\.\x)", true},
      {R"(\\?\C:\Jogos\.)", true},
      {R"(\\?\C:\Jogos/x)", true},
      {R"(\\?\C:\Jogos\\x)", true},
      {R"(\\?\UNC\nas\jogos\..)", true},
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
      {"CON", true},     {"con.txt", true},  {"Com1.log.bak", true}, {"nul .txt", true},  {"lpt9", true},
      {"com¹", true},    {"LPT³.x", true},   {"conin$", true},       {"aux:stream", true}, {"console.txt", false},
      {"com10", false},  {"lpt0", false},    {".con", false},        {"com\xB9", false},  {"", false},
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

}  // namespace
