// The executable's Windows resources: on Windows read back from the linked launcher executable
// with the system's resource calls; elsewhere from the compiled .res file, so that what
// Windows will find (icon group, version block, manifest) is checked on any host. The reader
// below knows just enough of the .res and VS_VERSIONINFO layouts for that.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testdata.hpp"
#include "tolvaren_version.h"

#ifdef TOLVAREN_LAUNCHER_EXE
#include <windows.h>

#include "platform/environment.hpp"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | std::uint32_t(u16(b, at + 2)) << 16; }
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// A resource type or name: an ordinal, or a text (ASCII here).
struct ResId {
  std::optional<std::uint16_t> ordinal;
  std::string text;
  auto operator<=>(const ResId&) const = default;
};

struct Resource {
  ResId type;
  ResId name;
  std::uint16_t language = 0;
  std::string data;
};

// A UTF-16 text that ends with a NUL at `at`; `at` moves past the NUL. ASCII only.
std::optional<std::string> read_utf16z(std::string_view b, std::size_t& at, std::size_t end) {
  std::string out;
  while (at + 2 <= end) {
    const std::uint16_t c = u16(b, at);
    at += 2;
    if (c == 0) return out;
    if (c >= 0x80) return std::nullopt;
    out += static_cast<char>(c);
  }
  return std::nullopt;
}

std::optional<ResId> read_id(std::string_view b, std::size_t& at, std::size_t end) {
  if (at + 4 > end) return std::nullopt;
  if (u16(b, at) == 0xFFFF) {
    ResId id{u16(b, at + 2), {}};
    at += 4;
    return id;
  }
  auto text = read_utf16z(b, at, end);
  if (!text) return std::nullopt;
  return ResId{std::nullopt, *text};
}

// Every entry of a .res file after the empty one that opens it; none when the layout is broken.
[[maybe_unused]] std::optional<std::vector<Resource>> read_res(std::string_view b) {
  std::vector<Resource> out;
  std::size_t at = 0;
  bool first = true;
  while (at < b.size()) {
    if (at + 8 > b.size()) return std::nullopt;
    const std::uint32_t data_size = u32(b, at);
    const std::uint32_t header_size = u32(b, at + 4);
    const std::size_t header_end = at + header_size;
    if (header_size < 32 || header_end > b.size() || header_end + data_size > b.size()) return std::nullopt;
    std::size_t p = at + 8;
    Resource r;
    auto type = read_id(b, p, header_end);
    auto name = type ? read_id(b, p, header_end) : std::nullopt;
    if (!name) return std::nullopt;
    p = align4(p);
    // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4).
    if (p + 16 != header_end) return std::nullopt;
    r.type = *type;
    r.name = *name;
    r.language = u16(b, p + 6);
    r.data = std::string(b.substr(header_end, data_size));
    if (first) {
      if (data_size != 0) return std::nullopt;
    } else {
      out.push_back(std::move(r));
    }
    first = false;
    at = align4(header_end + data_size);
  }
  return out;
}

// One node of a VS_VERSIONINFO tree: the key, the value (raw bytes, or the text of a string
// node) and the children.
struct VersionNode {
  std::string key;
  std::uint16_t type = 0;  // 1 text, 0 binary
  std::string value;
  std::vector<VersionNode> children;
};

// Offsets are from the start of the resource data, to which the layout's 4-byte alignment refers.
std::optional<VersionNode> read_version_node(std::string_view b, std::size_t at) {
  if (at + 6 > b.size()) return std::nullopt;
  const std::uint16_t length = u16(b, at);
  const std::uint16_t value_length = u16(b, at + 2);
  const std::size_t end = at + length;
  if (length < 6 || end > b.size()) return std::nullopt;
  VersionNode node;
  node.type = u16(b, at + 4);
  std::size_t p = at + 6;
  auto key = read_utf16z(b, p, end);
  if (!key) return std::nullopt;
  node.key = *key;
  p = align4(p);
  if (node.type == 1) {
    // A string: its text runs to the NUL (the length field's unit differs between compilers).
    if (value_length > 0) {
      auto text = read_utf16z(b, p, end);
      if (!text) return std::nullopt;
      node.value = *text;
    }
  } else {
    if (p + value_length > end) return std::nullopt;
    node.value = std::string(b.substr(p, value_length));
    p += value_length;
  }
  p = align4(p);
  while (p < end) {
    auto child = read_version_node(b, p);
    if (!child) return std::nullopt;
    p = align4(p + u16(b, p));
    node.children.push_back(std::move(*child));
  }
  return node;
}

#ifdef TOLVAREN_LAUNCHER_EXE
// A resource type or name as the system's enumeration gives it.
ResId id_of(LPCWSTR id) {
  if (IS_INTRESOURCE(id)) return ResId{static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(id)), {}};
  std::string text;
  for (const wchar_t* c = id; *c; ++c) text += static_cast<char>(*c);
  return ResId{std::nullopt, text};
}

struct Walk {
  std::vector<Resource> out;
};

BOOL CALLBACK on_language(HMODULE m, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param) {
  HRSRC found = FindResourceExW(m, type, name, language);
  HGLOBAL loaded = found ? LoadResource(m, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return FALSE;
  reinterpret_cast<Walk*>(param)->out.push_back(
      {id_of(type), id_of(name), language, std::string(static_cast<const char*>(data), SizeofResource(m, found))});
  return TRUE;
}

BOOL CALLBACK on_name(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  return EnumResourceLanguagesW(m, type, name, on_language, param);
}

BOOL CALLBACK on_type(HMODULE m, LPWSTR type, LONG_PTR param) { return EnumResourceNamesW(m, type, on_name, param); }

// Every resource of the executable image at `exe`, read by the system's own resource calls.
std::optional<std::vector<Resource>> read_linked(const fs::path& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return std::nullopt;
  Walk walk;
  const BOOL ok = EnumResourceTypesW(module, on_type, reinterpret_cast<LONG_PTR>(&walk));
  FreeLibrary(module);
  if (!ok) return std::nullopt;
  return std::move(walk.out);
}
#endif

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(TOLVAREN_LAUNCHER_EXE)
    const fs::path exe =
        platform::current_exe_path().value().parent_path().parent_path() / "bin" / TOLVAREN_LAUNCHER_EXE;
    auto read = read_linked(exe);
    ASSERT_TRUE(read) << "no resources could be read from the launcher executable";
    resources_ = std::move(*read);
#elif !defined(TOLVAREN_RESOURCES_RES)
    GTEST_SKIP() << "the Windows resources were not compiled (no windres found at configure time)";
#else
    const std::string bytes = testsupport::read_text_file(TOLVAREN_RESOURCES_RES);
    ASSERT_FALSE(bytes.empty()) << TOLVAREN_RESOURCES_RES;
    auto read = read_res(bytes);
    ASSERT_TRUE(read) << "not a valid .res file";
    resources_ = std::move(*read);
#endif
  }

  const Resource* find(std::uint16_t type, std::uint16_t name) const {
    for (const Resource& r : resources_)
      if (r.type.ordinal == type && r.name.ordinal == name) return &r;
    return nullptr;
  }

  std::vector<Resource> resources_;
};

const fs::path kSource = TOLVAREN_SOURCE_DIR;

}  // namespace

TEST_F(Resources, HoldsTheIconGroupTheVersionAndTheManifestOnly) {
  std::multiset<std::pair<ResId, ResId>> seen;
  std::size_t icons = 0;
  for (const Resource& r : resources_) {
    if (r.type.ordinal == kIcon) {
      ++icons;
      continue;
    }
    seen.insert({r.type, r.name});
  }
  const std::multiset<std::pair<ResId, ResId>> expected = {
      {ResId{kGroupIcon, {}}, ResId{32512, {}}},
      {ResId{kVersion, {}}, ResId{1, {}}},
      {ResId{kManifest, {}}, ResId{1, {}}},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(icons, 6u);
}

TEST_F(Resources, IconGroupHoldsTheSixPngImages) {
  const Resource* group = find(kGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  const std::string_view g = group->data;
  ASSERT_GE(g.size(), 6u);
  EXPECT_EQ(u16(g, 0), 0);
  EXPECT_EQ(u16(g, 2), 1);  // icons, not cursors
  const std::uint16_t count = u16(g, 4);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(g.size(), 6u + 14u * count);
  std::vector<unsigned> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 14 * i;
    const unsigned width = static_cast<unsigned char>(g[e]) == 0 ? 256 : static_cast<unsigned char>(g[e]);
    const unsigned height = static_cast<unsigned char>(g[e + 1]) == 0 ? 256 : static_cast<unsigned char>(g[e + 1]);
    EXPECT_EQ(width, height);
    EXPECT_EQ(u16(g, e + 6), 32) << width << " px: bits per pixel";
    sizes.push_back(width);

    const Resource* image = find(kIcon, u16(g, e + 12));
    ASSERT_NE(image, nullptr) << width << " px";
    EXPECT_EQ(u32(g, e + 8), image->data.size());
    // The PNG drawn for that size, unchanged: 8-bit RGBA of exactly that size.
    const std::string png =
        testsupport::read_text_file(kSource / "app" / "icons" / ("icon-" + std::to_string(width) + ".png"));
    EXPECT_EQ(image->data, png) << width << " px";
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](std::size_t at) {
      return std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
             std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
             std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), width);
    EXPECT_EQ(be32(20), width);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
}

TEST_F(Resources, VersionBlock) {
  const Resource* version = find(kVersion, 1);
  ASSERT_NE(version, nullptr);
  auto root = read_version_node(version->data, 0);
  ASSERT_TRUE(root) << "not a valid version block";
  EXPECT_EQ(root->key, "VS_VERSION_INFO");

  // VS_FIXEDFILEINFO: signature, structure version, file and product versions, flags mask,
  // flags, OS, type, subtype, date.
  ASSERT_EQ(root->value.size(), 52u);
  const std::string_view f = root->value;
  EXPECT_EQ(u32(f, 0), 0xFEEF04BDu);
  EXPECT_EQ(u32(f, 8), 0x00000004u);   // file version 0.4
  EXPECT_EQ(u32(f, 12), 0x00000000u);  // .0.0
  EXPECT_EQ(u32(f, 16), 0x00000004u);  // product version 0.4
  EXPECT_EQ(u32(f, 20), 0x00000000u);
  EXPECT_EQ(u32(f, 32), 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(u32(f, 36), 0x00000001u);  // VFT_APP

  // One string table, language neutral and code page 1200, with the five strings and nothing else.
  ASSERT_EQ(root->children.size(), 1u);
  const VersionNode& info = root->children[0];
  EXPECT_EQ(info.key, "StringFileInfo");
  ASSERT_EQ(info.children.size(), 1u);
  const VersionNode& table = info.children[0];
  EXPECT_EQ(table.key, "000004b0");
  std::map<std::string, std::string> strings;
  for (const VersionNode& s : table.children) {
    EXPECT_TRUE(s.children.empty());
    EXPECT_TRUE(strings.emplace(s.key, s.value).second) << "repeated " << s.key;
  }
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "Tolvaren"}, {"FileDescription", "Tolvaren"},      {"FileVersion", TOLVAREN_VERSION},
      {"ProductName", "Tolvaren"}, {"ProductVersion", TOLVAREN_VERSION},
  };
  EXPECT_EQ(strings, expected);
}

TEST_F(Resources, ManifestAsksForCommonControlsSixOnly) {
  const Resource* manifest = find(kManifest, 1);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->data, testsupport::read_text_file(kSource / "app" / "windows" / "launcher.manifest"));
  const std::string& text = manifest->data;
  for (const char* part : {R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
                           R"(processorArchitecture="*")", R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // One dependency and nothing else: no execution level, DPI or compatibility settings.
  EXPECT_EQ(text.find("<dependency>"), text.rfind("<dependency>"));
  for (const char* absent : {"trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness", "compatibility"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}
