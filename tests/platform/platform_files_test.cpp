// The file copy service and the link-sensitive operations that the apply and clean-up steps
// rely on: entry metadata, tree removal, canonical form, rename, opening without a final link,
// the replacement of a whole file through a flushed temporary file, files beyond the classic
// length limit of Windows paths, and the stamps of a folder's files in one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "file_size_limit.hpp"
#include "links.hpp"
#include "platform/copy.hpp"
#include "platform/entry.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/long_path.hpp"
#include "file_times.hpp"
#include "testdata.hpp"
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
  const fs::path& d = tmp.path();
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

// A link met by the removal goes as a name; what it leads to stays. Before, the Windows build
// followed junctions into their target and emptied it.
TEST(RemoveTree, NeverEntersALink) {
  TempDir tmp("tv-tree-");
  const fs::path target = tmp.path() / "elsewhere";
  write_file(target / "keep.txt", "keep");
  const fs::path tree = tmp.path() / "tree";
  write_file(tree / "a/b.txt", "b");
  if (!testsupport::make_link(target, tree / "a/linked", true) ||
      !testsupport::make_link(target / "keep.txt", tree / "file-link", false))
    GTEST_SKIP() << "the system makes no links here";
  const fs::path lone = tmp.path() / "lone-link";
  ASSERT_TRUE(testsupport::make_link(target, lone, true));

  EXPECT_FALSE(platform::remove_tree(tree));
  EXPECT_FALSE(platform::entry_info(tree).has_value());
  EXPECT_FALSE(platform::remove_tree(lone));
  EXPECT_FALSE(platform::entry_info(lone).has_value());
  EXPECT_EQ(read_text_file(target / "keep.txt"), "keep");
  EXPECT_FALSE(platform::remove_tree(tmp.path() / "missing"));
}

#ifdef _WIN32
// The junction case of Windows: a game subfolder moved to another place and linked back.
TEST(RemoveTree, JunctionIsSeenAndRemovedAsAName) {
  TempDir tmp("tv-junction-");
  const fs::path target = tmp.path() / "moved";
  write_file(target / "keep.txt", "keep");
  const fs::path tree = tmp.path() / "tree";
  write_file(tree / "a.txt", "a");
  if (!testsupport::make_junction(target, tree / "data"))
    GTEST_SKIP() << "junctions cannot be made here (Wine's mklink /J reports success and makes none)";
  const auto info = platform::entry_info(tree / "data");
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->name_surrogate);
  EXPECT_TRUE(info->directory);
  const auto through = platform::canonical_path(tree / "data" / "keep.txt");
  const auto direct = platform::canonical_path(target / "keep.txt");
  ASSERT_TRUE(through && direct);
  EXPECT_EQ(*through, *direct);
  EXPECT_FALSE(platform::remove_tree(tree));
  EXPECT_FALSE(platform::entry_info(tree).has_value());
  EXPECT_EQ(read_text_file(target / "keep.txt"), "keep");
}
#endif

TEST(CanonicalPath, ResolvesLinksOnTheWay) {
  TempDir tmp("tv-canon-");
  write_file(tmp.path() / "real/inner/f.txt", "f");
  if (!testsupport::make_link(tmp.path() / "real", tmp.path() / "via", true)) GTEST_SKIP() << "no links here";
  const auto real = platform::canonical_path(tmp.path() / "real/inner/f.txt");
  ASSERT_TRUE(real.has_value()) << real.error().message();
  const auto via = platform::canonical_path(tmp.path() / "via/inner/f.txt");
  ASSERT_TRUE(via.has_value()) << via.error().message();
  EXPECT_EQ(*via, *real);
  EXPECT_FALSE(platform::canonical_path(tmp.path() / "via/missing").has_value());
}

TEST(RenamePath, MovesNamesAndKeepsTheSystemError) {
  TempDir tmp("tv-rename-");
  write_file(tmp.path() / "a", "a");
  write_file(tmp.path() / "b", "b");
  EXPECT_FALSE(platform::rename_path(tmp.path() / "a", tmp.path() / "b"));  // replaces a file
  EXPECT_EQ(read_text_file(tmp.path() / "b"), "a");
  const std::error_code missing = platform::rename_path(tmp.path() / "absent", tmp.path() / "c");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(platform::is_missing(missing)) << missing.message();
#ifdef _WIN32
  EXPECT_EQ(missing.category(), std::system_category());
  // A file held open without delete sharing: the system's own sharing violation comes back,
  // not a mapped "Input/output error".
  HANDLE held = CreateFileW((tmp.path() / "b").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::error_code busy = platform::rename_path(tmp.path() / "b", tmp.path() / "d");
  CloseHandle(held);
  EXPECT_EQ(busy.value(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(busy.category(), std::system_category());
#endif
  if (testsupport::make_link(tmp.path() / "b", tmp.path() / "link", false)) {
    EXPECT_FALSE(platform::rename_path(tmp.path() / "link", tmp.path() / "moved"));
    const auto moved = platform::entry_info(tmp.path() / "moved");
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(moved->name_surrogate);
    EXPECT_EQ(read_text_file(tmp.path() / "b"), "a");
  }
}

// The engine's own files are opened so; a link in their place fails instead of leading the
// read or the write elsewhere.
TEST(FinalLink, RefusedOpensDoNotTouchTheLinkedFile) {
  TempDir tmp("tv-nofollow-");
  const fs::path outside = tmp.path() / "outside.txt";
  write_file(outside, "outside");
  const fs::path link = tmp.path() / "link";
  if (!testsupport::make_link(outside, link, false)) GTEST_SKIP() << "no links here";
  using platform::File;
  using platform::FinalLink;
  EXPECT_FALSE(File::open_read(link, FinalLink::Refuse).has_value());
  EXPECT_FALSE(File::create(link, FinalLink::Refuse).has_value());
  EXPECT_FALSE(File::open_append(link, FinalLink::Refuse).has_value());
  EXPECT_FALSE(File::create_new(link, FinalLink::Refuse).has_value());
  EXPECT_FALSE(platform::LockFile::open(link).has_value());
  EXPECT_EQ(read_text_file(outside), "outside");
  EXPECT_TRUE(File::open_read(link).has_value());  // following stays the default
  auto plain = File::create(tmp.path() / "plain", FinalLink::Refuse);
  ASSERT_TRUE(plain.has_value());
}

// The scan trusts the stamps of a whole folder as if each had been asked for by its full path:
// every name must get exactly the answer that file_stamp gives for it, whatever it names.
TEST(FolderStamps, AgreeWithFileStampForEveryKindOfName) {
  TempDir tmp("tv-stamps-");
  const fs::path d = tmp.path() / "folder";
  write_file(d / "plain.bin", "twelve bytes");
  write_file(d / "empty", "");
  write_file(d / "Mixed.Case", "m");
  const std::string_view accented = "a\u00e7\u00e3o.txt";
  write_file(d / testsupport::utf8_path(accented), "accented");
  fs::create_directories(d / "sub");
  write_file(d / "sub" / "deeper.txt", "not in this folder");
  // A time between two whole seconds, which a listing must carry as exactly as the file query.
  testsupport::set_mtime(d / "plain.bin", testsupport::FileTime(std::chrono::nanoseconds(1'767'225'600'123'456'700)));
  // Past 4 GiB, so that the size's high half counts; sparse, so it takes no room.
  {
    auto big = platform::File::create(d / "big.dat");
    ASSERT_TRUE(big.has_value());
  }
  fs::resize_file(d / "big.dat", (std::uint64_t{5} << 30) + 3);
  const bool links = testsupport::make_link(d / "plain.bin", d / "to-plain", false);

  // Another letter case than the file's is the same file on Windows only; a name may come twice,
  // and one may be longer than any folder holds.
  const std::string too_long(300, 'n');
  std::vector<std::string_view> names = {"plain.bin", "empty", "Mixed.Case", "mixed.case", accented,
                                         "big.dat",   "sub",   "missing",    "plain.bin",  too_long};
  if (links) names.push_back("to-plain");

  struct Case {
    const char* what;
    fs::path folder;
  };
  for (const Case& c : {Case{"a folder", d}, Case{"a missing folder", tmp.path() / "nowhere"},
                        Case{"a file in the folder's place", d / "plain.bin"}}) {
    SCOPED_TRACE(c.what);
    std::vector<platform::StampResult> out(names.size());
    platform::folder_stamps(c.folder, names, out);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(i);
      const auto want = platform::file_stamp(c.folder / testsupport::utf8_path(names[i]));
      ASSERT_EQ(out[i].has_value(), want.has_value());
      if (want) EXPECT_EQ(*out[i], *want);
      else EXPECT_EQ(out[i].error(), want.error());
    }
  }
  // The listing reads the right entries at all, not only the same wrong ones.
  std::vector<platform::StampResult> out(names.size());
  platform::folder_stamps(d, names, out);
  ASSERT_TRUE(out[0].has_value());
  EXPECT_EQ(out[0]->size, 12u);
  EXPECT_EQ(out[0]->mtime, 1'767'225'600'123'456'700u);
  ASSERT_TRUE(out[5].has_value());
  EXPECT_EQ(out[5]->size, (std::uint64_t{5} << 30) + 3);
  EXPECT_FALSE(out[7].has_value());
}

namespace {
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The two ways to save: through a temporary name of the call's own, or through a fixed one.
struct Saver {
  const char* name;
  bool own_name;
  std::expected<void, platform::ReplaceFailure> save(const fs::path& target, const std::string& text) const {
    if (own_name) return platform::replace_file(target, as_bytes(text));
    fs::path temporary = target;
    temporary += ".tmp";
    return platform::replace_file(target, temporary, as_bytes(text));
  }
};
constexpr Saver kSavers[] = {{"own temporary name", true}, {"fixed temporary name", false}};

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ReplaceFile, PutsTheWholeNewFileInPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier;  // the target's content before, if there is one
    std::string content;
  };
  const std::vector<Case> cases = {
      {"new file", std::nullopt, "{\"a\": 1}"},
      {"over a longer file", std::string(10'000, 'x'), "short"},
      {"empty content", "old", ""},
  };
  for (const Saver& saver : kSavers) {
    SCOPED_TRACE(saver.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir tmp("tv-replace-");
      const fs::path target = tmp.path() / "state.json";
      if (c.earlier) write_file(target, *c.earlier);
      const auto replaced = saver.save(target, c.content);
      ASSERT_TRUE(replaced.has_value()) << replaced.error().error.message();
      EXPECT_EQ(read_text_file(target), c.content);
      EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});  // no temporary file is left
    }
  }
}

// Whatever goes wrong, the previous target stays byte for byte.
TEST(ReplaceFile, AFailureLeavesTheOldFile) {
  const std::string old = "{\n  \"version\": 2,\n  \"installDir\": \"/games/chosen\"\n}";
  const std::string next = std::string(4096, 'n');
  for (const Saver& saver : kSavers) {
    SCOPED_TRACE(saver.name);
    TempDir tmp("tv-replace-");
    const fs::path target = tmp.path() / "settings.json";
    {
      SCOPED_TRACE("a write cut off partway (disk full)");
      write_file(target, old);
      testsupport::FileSizeLimit limit(16);
      if (limit.available()) {
        const auto replaced = saver.save(target, next);
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error().step, platform::ReplaceStep::Temporary);
        EXPECT_EQ(replaced.error().temporary.parent_path(), tmp.path());
        EXPECT_FALSE(fs::exists(replaced.error().temporary));  // no half file is left behind
      }
    }
    EXPECT_EQ(read_text_file(target), old);
    {
      SCOPED_TRACE("the rename refused: a folder at the target");
      const fs::path folder = tmp.path() / "occupied";
      fs::create_directories(folder / "inside");
      const auto replaced = saver.save(folder, next);
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error().step, platform::ReplaceStep::Rename);
      EXPECT_TRUE(fs::exists(folder / "inside"));
      if (saver.own_name) {
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"occupied", "settings.json"}));
      } else {
        EXPECT_EQ(read_text_file(tmp.path() / "occupied.tmp"), next);  // kept for the next write
      }
    }
  }
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedAsAName) {
  for (const Saver& saver : kSavers) {
    SCOPED_TRACE(saver.name);
    TempDir tmp("tv-replace-");
    const fs::path outside = tmp.path() / "outside.txt";
    write_file(outside, "outside");
    const fs::path link = tmp.path() / "state.json";
    if (!testsupport::make_link(outside, link, false)) GTEST_SKIP() << "no links here";
    ASSERT_TRUE(saver.save(link, "new").has_value());
    EXPECT_EQ(read_text_file(outside), "outside");
    EXPECT_EQ(read_text_file(link), "new");
    const auto info = platform::entry_info(link);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->name_surrogate);
  }
}

// Whatever stands at a fixed temporary name is removed as a name before the file is made:
// nothing is written through it, nothing it leads to is touched, and the save succeeds.
TEST(ReplaceFile, WhateverStandsAtTheFixedTemporaryNameGoesFirst) {
  struct Case {
    const char* name;
    // Puts something at `at`; false when this system cannot.
    std::function<bool(const fs::path& at, const fs::path& outside_file, const fs::path& outside_folder)> plant;
  };
  const std::vector<Case> cases = {
      {"a hard link to another file",
       [](const fs::path& at, const fs::path& file, const fs::path&) {
         std::error_code ec;
         fs::create_hard_link(file, at, ec);
         return !ec;
       }},
      {"a symbolic link to another file", [](const fs::path& at, const fs::path& file,
                                             const fs::path&) { return testsupport::make_link(file, at, false); }},
      {"a symbolic link to nothing",
       [](const fs::path& at, const fs::path& file, const fs::path&) {
         return testsupport::make_link(file.parent_path() / "absent", at, false);
       }},
      {"a link to a folder", [](const fs::path& at, const fs::path&,
                                const fs::path& folder) { return testsupport::make_link(folder, at, true); }},
      {"a folder, with a link out of it",
       [](const fs::path& at, const fs::path&, const fs::path& folder) {
         write_file(at / "inside" / "file", "inside");
         (void)testsupport::make_link(folder, at / "inside" / "out", true);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("tv-replace-");
    const fs::path state = tmp.path() / ".update";
    const fs::path outside_file = tmp.path() / "outside.txt";
    const fs::path outside_folder = tmp.path() / "outside";
    write_file(outside_file, "outside");
    write_file(outside_folder / "kept", "kept");
    fs::create_directories(state);
    const fs::path target = state / "index.json";
    const fs::path temporary = state / "index.tmp";
    write_file(target, "old");
    if (!c.plant(temporary, outside_file, outside_folder)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
      continue;
    }
    const auto replaced = platform::replace_file(target, temporary, as_bytes("new index"));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.message();
    EXPECT_EQ(read_text_file(target), "new index");
    EXPECT_FALSE(platform::entry_info(temporary).has_value());
    EXPECT_EQ(read_text_file(outside_file), "outside");
    EXPECT_EQ(read_text_file(outside_folder / "kept"), "kept");
  }
}

// What a crashed save left is cleared by the next save of the same file once it is old; a
// fresh one may be another launcher's save under way, and nothing that is not a temporary file
// of that target is touched.
TEST(ReplaceFile, ClearsOldLeftoversOfItsTargetOnly) {
  TempDir tmp("tv-replace-");
  const fs::path target = tmp.path() / "settings.json";
  const auto two_days_ago =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - std::chrono::hours(48));
  struct Entry {
    const char* name;
    bool folder;
    bool old;
    bool cleared;
  };
  const Entry entries[] = {
      {"settings.json.4242-0123456789abcdef.tmp", false, true, true},
      {"settings.json.7-fedcba9876543210.tmp", false, true, true},
      {"settings.json.4242-00000000000000ff.tmp", false, false, false},  // fresh: a save under way
      {"settings.json.4242-0123456789abcdef.tmp.keep", false, true, false},
      {"settings.json.4242-0123456789abcde.tmp", false, true, false},
      {"settings.json.tmp", false, true, false},
      {"news.json.4242-0123456789abcdef.tmp", false, true, false},  // another file's
      {"settings.json.4242-aaaaaaaaaaaaaaaa.tmp", true, true, false},
  };
  for (const Entry& e : entries) {
    const fs::path path = tmp.path() / e.name;
    if (e.folder) fs::create_directories(path);
    else write_file(path, "leftover");
    if (e.old) testsupport::set_mtime(path, two_days_ago);
  }
  ASSERT_TRUE(platform::replace_file(target, as_bytes("saved")).has_value());
  EXPECT_EQ(read_text_file(target), "saved");
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(tmp.path() / e.name), !e.cleared) << e.name;
}

// Two launchers saving the same file at once while a third process reads it: every save
// succeeds, and every read finds one whole file.
TEST(ReplaceFile, TwoProcessesSavingAtOnceNeitherFailNorTear) {
  TempDir tmp("tv-replace-");
  const fs::path target = tmp.path() / "launcher" / "settings.json";
  const fs::path sources = tmp.path() / "contents";
  std::vector<std::string> whole;
  std::vector<std::string> source_args;
  for (int k = 0; k < 4; ++k) {
    whole.push_back(std::string(std::size_t{30'000} + std::size_t(k) * 7'001, static_cast<char>('a' + k)));
    const fs::path file = sources / ("content-" + std::to_string(k));
    write_file(file, whole.back());
    source_args.push_back(utf8(file));
  }
  whole.push_back("the first settings");
  write_file(target, whole.back());

  constexpr int kSaves = 300;
  const fs::path helper = testsupport::test_program("save_repeatedly");
  testsupport::ChildProcess first(helper, {utf8(target), std::to_string(kSaves), source_args[0], source_args[1]});
  testsupport::ChildProcess second(helper, {utf8(target), std::to_string(kSaves), source_args[2], source_args[3]});
  int reads = 0, empty = 0, torn = 0, unreadable = 0;
  do {
    auto file = platform::File::open_read(target);
    if (!file) {
      ++unreadable;
      continue;
    }
    std::string text;
    std::uint8_t buffer[16384];
    bool read_whole = false;
    for (;;) {
      auto n = file->read(buffer);
      if (!n) break;
      if (*n == 0) {
        read_whole = true;
        break;
      }
      text.append(reinterpret_cast<const char*>(buffer), *n);
    }
    if (!read_whole) ++unreadable;
    else if (text.empty()) ++empty;
    else if (std::find(whole.begin(), whole.end(), text) == whole.end()) ++torn;
    ++reads;
  } while (first.running() || second.running());

  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(empty, 0) << "of " << reads << " reads";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
#ifndef _WIN32
  // A rename never leaves the name without a file.
  EXPECT_EQ(unreadable, 0) << "of " << reads << " reads";
#endif
  const std::string last = read_text_file(target);
  EXPECT_TRUE(last == whole[1] || last == whole[3]) << last.size() << " bytes";
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(FlushFile, FlushesAnExistingFileAndLeavesItAsItIs) {
  TempDir tmp("tv-flush-");
  write_file(tmp.path() / "object", "bytes of an object");
  EXPECT_FALSE(platform::flush_file(tmp.path() / "object"));
  EXPECT_EQ(read_text_file(tmp.path() / "object"), "bytes of an object");
  const std::error_code missing = platform::flush_file(tmp.path() / "absent");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(platform::is_missing(missing)) << missing.message();
  EXPECT_FALSE(fs::exists(tmp.path() / "absent"));
}

TEST(FlushFiles, FlushesABatchAndNamesTheFirstFailure) {
  TempDir tmp("tv-flush-");
  std::vector<fs::path> files;
  for (int i = 0; i < 9; ++i) {
    files.push_back(tmp.path() / (i % 2 ? "a" : "b") / ("object-" + std::to_string(i)));
    write_file(files.back(), std::string(1000 + i, 'x'));
  }
  EXPECT_TRUE(platform::flush_files({}).has_value());
  const auto flushed = platform::flush_files(files);
  ASSERT_TRUE(flushed.has_value()) << flushed.error().path << ": " << flushed.error().error.message();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(read_text_file(files[i]), std::string(1000 + i, 'x'));

  std::vector<fs::path> with_missing = {files[0], tmp.path() / "gone", files[1]};
  const auto failed = platform::flush_files(with_missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().path, tmp.path() / "gone");
  EXPECT_TRUE(platform::is_missing(failed.error().error)) << failed.error().error.message();
}

#ifdef _WIN32
// A file far beyond the classic 260-character limit is made, described and removed.
TEST(LongPath, FilesBeyondTheClassicLimit) {
  TempDir tmp("tv-long-");
  fs::path deep = tmp.path();
  for (int i = 0; i < 12; ++i) deep /= std::wstring(40, wchar_t(L'a' + i));
  const fs::path file = deep / L"f.bin";
  ASSERT_GT(file.native().size(), 400u);
  ASSERT_FALSE(platform::make_directories(deep));
  EXPECT_EQ(platform::is_empty_folder(deep), true);
  auto made = platform::File::create(file);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_FALSE(made->close());
  EXPECT_TRUE(platform::entry_info(file).has_value());
  // The extended form is passed on as it stands, and the canonical form is the classic one,
  // which the standard library's paths understand.
  const fs::path extended = platform::extended_length(file);
  EXPECT_TRUE(extended.native().starts_with(L"\\\\?\\"));
  EXPECT_EQ(platform::extended_length(extended), extended);
  EXPECT_TRUE(platform::entry_info(extended).has_value());
  // (Wine's GetFinalPathNameByHandleW stops at 260 characters, so the canonical form is
  // asked of a short path.)
  write_file(tmp.path() / "short.bin", "s");
  const fs::path short_extended = platform::extended_length(tmp.path() / "short.bin");
  const auto canonical = platform::canonical_path(short_extended);
  ASSERT_TRUE(canonical.has_value()) << canonical.error().message();
  EXPECT_TRUE(canonical->is_absolute());
  EXPECT_FALSE(canonical->native().starts_with(L"\\\\?\\"));
  EXPECT_TRUE(platform::entry_info(*canonical).has_value());
  EXPECT_FALSE(platform::make_directories(platform::extended_length(deep / L"more")));
  EXPECT_EQ(platform::is_empty_folder(deep / L"more"), true);
  EXPECT_FALSE(platform::rename_path(file, deep / L"g.bin"));
  EXPECT_FALSE(platform::remove_entry(deep / L"g.bin"));
  EXPECT_FALSE(platform::remove_tree(tmp.path() / std::wstring(40, L'a')));
}
#endif
