// Relative path validation: every reason, the order in which reasons are met, and the rebuilt
// path with either separator.
#include <gtest/gtest.h>

#include "tvcore/paths.hpp"

using tvcore::validate_rel_path_with;

TEST(RelPath, Reasons) {
  struct Case {
    std::string path;
    std::string reason;  // empty: the path passes
  };
  const Case cases[] = {
      {"", "length"},
      {std::string(1025, 'a'), "length"},
      {std::string(1024, 'a'), ""},
      {"a\\b", "forbidden character"},
      {"c:x", "forbidden character"},
      {std::string("a\0b", 3), "forbidden character"},
      {"/a\\b", "forbidden character"},  // checked before "absolute"
      {"/a", "absolute"},
      {"/", "absolute"},
      {"a//b", "bad component"},
      {"a/", "bad component"},
      {"./a", "bad component"},
      {"a/../b", "bad component"},
      {"..", "bad component"},
      {"a./b", "trailing dot/space"},
      {"a ", "trailing dot/space"},
      {"a?b", "forbidden character"},
      {"a\tb", "forbidden character"},
      {"a\x1f", "forbidden character"},
      {"x<", "forbidden character"},
      {"x>", "forbidden character"},
      {"x\"", "forbidden character"},
      {"x|", "forbidden character"},
      {"x*", "forbidden character"},
      {"del\x7f", ""},
      {"CON", "reserved name"},
      {"con.txt", "reserved name"},
      {"x/Com1.log.bak", "reserved name"},
      {"lpt9", "reserved name"},
      {"Prn", "reserved name"},
      {"x/aux.dat", "reserved name"},
      {"nUl", "reserved name"},
      // Superscript port numbers and the console names are device names as well.
      {"COM¹", "reserved name"},
      {"x/lpt².txt", "reserved name"},
      {"Com³", "reserved name"},
      {"CONIN$", "reserved name"},
      {"conout$.log", "reserved name"},
      {"com⁴", ""},
      {"conin", ""},
      // Win32 drops the spaces before the extension: these open the device too.
      {"nul .txt", "reserved name"},
      {"x/con .x", "reserved name"},
      {"Com1   .tar.gz", "reserved name"},
      {"lpt¹ .txt", "reserved name"},
      {" nul.txt", ""},
      {"nul x.txt", ""},
      {"nulx .txt", ""},
      {"Nul.", "trailing dot/space"},  // the trailing dot is met first
      {"console.txt", ""},
      {"com10", ""},
      {"lpt0", ""},
      {".con", ""},  // empty stem
      {".update/x", "reserved directory"},
      {".UPDATE", "reserved directory"},
      {"x/.update", ""},
      {"ação/ç.txt", ""},
      // Each component is tested whole before the next one is looked at.
      {"a/b?", "forbidden character"},
      {".update/con", "reserved directory"},
      {"con/.update", "reserved name"},
      {"a?/b/", "forbidden character"},
  };
  for (const auto& c : cases) {
    auto got = validate_rel_path_with(c.path, '/');
    if (c.reason.empty()) {
      ASSERT_TRUE(got.has_value()) << c.path << " -> " << got.error().to_string();
      EXPECT_EQ(*got, c.path);
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().kind(), tvcore::ErrorKind::InvalidManifest);
      EXPECT_EQ(got.error().text(), "unsafe path " + c.path + ": " + c.reason);
    }
  }
}

TEST(RelPath, RebuiltWithTheSeparator) {
  EXPECT_EQ(validate_rel_path_with("a/b/c.txt", '\\').value(), "a\\b\\c.txt");
  EXPECT_EQ(validate_rel_path_with("ação/ç.txt", '\\').value(), "ação\\ç.txt");
  EXPECT_EQ(validate_rel_path_with("single", '\\').value(), "single");
  EXPECT_EQ(tvcore::validate_rel_path("a/b/c.txt").value(), std::filesystem::path("a") / "b" / "c.txt");
  EXPECT_EQ(tvcore::validate_rel_path("ação/ç.txt").value(), std::filesystem::path(u8"ação") / u8"ç.txt");
  EXPECT_EQ(tvcore::validate_rel_path("a/").error().to_string(), "invalid manifest: unsafe path a/: bad component");
}

TEST(RelPath, ReservedDir) {
  for (std::string_view yes : {".update", ".UPDATE", ".UpDate"}) EXPECT_TRUE(tvcore::is_reserved_dir(yes)) << yes;
  for (std::string_view no : {"update", ".updates", ".updat", "", "x/.update"})
    EXPECT_FALSE(tvcore::is_reserved_dir(no)) << no;
}

// The rule that the install folder's names share with the manifest's paths, where ":" (which
// opens a stream name) is not refused before the device test.
TEST(RelPath, DeviceNameAndTrailingDotOrSpace) {
  const std::pair<std::string_view, bool> devices[] = {
      {"nul", true},   {"NUL.txt", true},    {"nul .txt", true}, {"nul:x", true},    {"com1 :x", true},
      {"aux  ", true}, {"conout$ .x", true}, {"nul_", false},    {" nul", false},    {"", false},
      {".nul", false}, {"nu l", false},      {"com0", false},    {"console", false},
  };
  for (const auto& [name, device] : devices) EXPECT_EQ(tvcore::is_device_name(name), device) << name;
  const std::pair<std::string_view, bool> endings[] = {
      {"a.", true}, {"a ", true}, {"..", true}, {"a", false}, {".a", false}, {"", false}, {"a\t", false},
  };
  for (const auto& [name, ends] : endings) EXPECT_EQ(tvcore::ends_in_dot_or_space(name), ends) << name;
}
