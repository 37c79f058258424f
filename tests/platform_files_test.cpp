// The file copy service and the entry metadata that the apply and clean-up steps rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/copy.hpp"
#include "platform/entry.hpp"
#include "tree_snapshot.hpp"

namespace fs = std::filesystem;
using testsupport::read_text_file;
using testsupport::TempDir;
using testsupport::write_file;

TEST(CopyFile, CopiesContentAndReplacesTheTarget) {
  TempDir tmp("tv-copy-");
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 gen(7);
  for (char& c : big) c = static_cast<char>(gen());
  struct Case {
    const char* name;
    std::string content;
    std::string earlier;  // what the target held before, if anything
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"several blocks", big, ""},
      {"over a longer file", "short", std::string(10'000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = tmp.path() / (std::string(c.name) + ".src");
    const fs::path to = tmp.path() / (std::string(c.name) + ".dst");
    write_file(from, c.content);
    if (!c.earlier.empty()) write_file(to, c.earlier);
    const auto copied = platform::copy_file(from, to);
    ASSERT_TRUE(copied.has_value()) << copied.error().message();
    EXPECT_EQ(*copied, c.content.size());
    EXPECT_EQ(read_text_file(to), c.content);
    EXPECT_EQ(read_text_file(from), c.content);
  }
}

TEST(CopyFile, CarriesThePermissionBits) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX-only";
#endif
  TempDir tmp("tv-copy-");
  write_file(tmp.path() / "tool", "#!/bin/sh\n");
  fs::permissions(tmp.path() / "tool", fs::perms(0750));
  ASSERT_TRUE(platform::copy_file(tmp.path() / "tool", tmp.path() / "copy").has_value());
  EXPECT_EQ(fs::status(tmp.path() / "copy").permissions() & fs::perms::mask, fs::perms(0750));
}

TEST(CopyFile, FailsWithoutLeavingATarget) {
  TempDir tmp("tv-copy-");
  write_file(tmp.path() / "src", "x");
  fs::create_directories(tmp.path() / "dir");
  EXPECT_FALSE(platform::copy_file(tmp.path() / "missing", tmp.path() / "a").has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));
  EXPECT_FALSE(platform::copy_file(tmp.path() / "dir", tmp.path() / "b").has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "b"));
  EXPECT_FALSE(platform::copy_file(tmp.path() / "src", tmp.path() / "no/such/folder").has_value());
}

TEST(EntryInfo, DescribesTheEntryItself) {
  TempDir tmp("tv-entry-");
  const fs::path d = tmp.path();
  TOLVAREN_REQUIRE_SYMLINKS(d);
  write_file(d / "file", "f");
  fs::create_directories(d / "dir");
  testsupport::make_symlink("file", d / "to-file");
  testsupport::make_directory_symlink("dir", d / "to-dir");
  testsupport::make_symlink("nowhere", d / "dangling");
  struct Case {
    const char* name;
    bool exists, directory, name_surrogate;
  };
  for (const Case& c : std::vector<Case>{{"file", true, false, false},
                                         {"dir", true, true, false},
                                         {"to-file", true, false, true},
                                         {"to-dir", true, false, true},  // Windows also marks it a folder
                                         {"dangling", true, false, true},
                                         {"missing", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const auto info = platform::entry_info(d / c.name);
    ASSERT_EQ(info.has_value(), c.exists);
    if (!info) continue;
    EXPECT_EQ(info->directory, c.directory);
    EXPECT_EQ(info->name_surrogate, c.name_surrogate);
  }
}
