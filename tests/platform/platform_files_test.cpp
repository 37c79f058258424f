// The file copy service and the link-sensitive operations that the apply and clean-up steps
// rely on: entry metadata, tree removal, canonical form, rename, opening without a final link,
// the replacement of a whole file through a flushed temporary file, the extended-length form
// of Windows paths, and the stamps of a folder's files in one pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <vector>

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
}  // namespace

TEST(ReplaceFile, PutsTheWholeNewFileInPlace) {
  TempDir tmp("tv-replace-");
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = tmp.path() / (std::string(c.name) + ".json");
    const fs::path temporary = tmp.path() / (std::string(c.name) + ".tmp");
    if (c.earlier) write_file(target, *c.earlier);
    const auto replaced = platform::replace_file(target, temporary, as_bytes(c.content));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.message();
    EXPECT_EQ(read_text_file(target), c.content);
    EXPECT_FALSE(fs::exists(temporary));
  }
}

// Whatever goes wrong, the previous target stays byte for byte.
TEST(ReplaceFile, AFailureLeavesTheOldFile) {
  TempDir tmp("tv-replace-");
  const fs::path target = tmp.path() / "settings.json";
  const fs::path temporary = tmp.path() / "settings.json.tmp";
  const std::string old = "{\n  \"version\": 2,\n  \"installDir\": \"/games/chosen\"\n}";
  const std::string next = std::string(4096, 'n');

  {
    SCOPED_TRACE("a write cut off partway (disk full)");
    write_file(target, old);
    testsupport::FileSizeLimit limit(16);
    if (limit.available()) {
      const auto replaced = platform::replace_file(target, temporary, as_bytes(next));
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error().step, platform::ReplaceStep::Temporary);
      EXPECT_FALSE(fs::exists(temporary));  // no half file is left behind
    }
  }
  EXPECT_EQ(read_text_file(target), old);
  {
    SCOPED_TRACE("the temporary name taken by a folder");
    fs::create_directories(temporary / "inside");
    const auto replaced = platform::replace_file(target, temporary, as_bytes(next));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, platform::ReplaceStep::Temporary);
    EXPECT_EQ(read_text_file(target), old);
    EXPECT_TRUE(fs::exists(temporary / "inside"));  // what stood there is not removed
    fs::remove_all(temporary);
  }
  {
    SCOPED_TRACE("the rename refused: a folder at the target");
    const fs::path folder = tmp.path() / "occupied";
    fs::create_directories(folder / "inside");
    const auto replaced = platform::replace_file(folder, tmp.path() / "occupied.tmp", as_bytes(next));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, platform::ReplaceStep::Rename);
    EXPECT_TRUE(fs::exists(folder / "inside"));
    EXPECT_EQ(read_text_file(tmp.path() / "occupied.tmp"), next);  // kept for the next write
  }
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedAsAName) {
  TempDir tmp("tv-replace-");
  const fs::path outside = tmp.path() / "outside.txt";
  write_file(outside, "outside");
  const fs::path link = tmp.path() / "state.json";
  if (!testsupport::make_link(outside, link, false)) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(platform::replace_file(link, tmp.path() / "state.tmp", as_bytes("new")).has_value());
  EXPECT_EQ(read_text_file(outside), "outside");
  EXPECT_EQ(read_text_file(link), "new");
  const auto info = platform::entry_info(link);
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->name_surrogate);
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

TEST(LongPath, ExtendedFormOfWindowsPathTexts) {
  struct Case {
    std::string path, expected;
  };
  const std::vector<Case> cases = {
      {"C:\\games\\x.bin", "\\\\?\\C:\\games\\x.bin"},
      {"d:/games/x.bin", "\\\\?\\d:\\games\\x.bin"},
      {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"//server/share/x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},      // already extended
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},  // a device path
      {"games\\x", "games\\x"},              // relative
      {"C:x", "C:x"},                        // relative to the drive's folder
      {"\\\\\\x", "\\\\\\x"},                // no server name
  };
  for (const Case& c : cases) EXPECT_EQ(platform::extended_length_text(std::string_view(c.path)), c.expected) << c.path;
#ifdef _WIN32
  // A file far beyond the classic 260-character limit is made, described and removed.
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
#endif
}
