// Applying staged objects: files put in place with backups, deletes moved aside, the index
// updated and saved, progress every 64 actions, and a roll-back that restores the install
// folder byte for byte whenever an action fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.hpp"
#include "tree_snapshot.hpp"
#include "apply.hpp"
#include "hash.hpp"
#include "tvcore/index.hpp"

namespace fs = std::filesystem;
using testsupport::read_text_file;
using testsupport::snapshot_tree;
using testsupport::TempDir;
using testsupport::TreeNode;
using testsupport::TreeSnapshot;
using testsupport::write_file;
using tvcore::apply_staged;
using tvcore::ErrorKind;
using tvcore::FileEntry;
using tvcore::IndexEntry;
using tvcore::LocalIndex;
using tvcore::Phase;
using tvcore::ProgressEvent;
using tvcore::StagedObjects;

namespace {

ProgressEvent applying(std::uint64_t done, std::uint64_t total) {
  ProgressEvent ev;
  ev.phase = Phase::Applying;
  ev.files_done = done;
  ev.files_total = total;
  return ev;
}

FileEntry file_entry(const std::string& path, const std::string& sha, std::uint64_t size) {
  FileEntry e;
  e.path = path;
  e.sha256 = sha;
  e.size = size;
  e.url = "https://cdn.test/" + sha;
  return e;
}

// One install folder with its staging store, and what an apply call needs besides.
struct Install {
  explicit Install(fs::path root) : dir(std::move(root)), staging(dir / ".update" / "staging") {
    fs::create_directories(dir);
  }

  // Puts an object with `content` into the staging store and names it for `path`.
  FileEntry entry(const std::string& path, const std::string& content) {
    const std::string sha = tvcore::sha256_hex(content);
    write_file(staging / sha, content);
    staged[sha] = staging / sha;
    return file_entry(path, sha, content.size());
  }

  tvcore::Result<LocalIndex> apply(const std::vector<FileEntry>& downloads, const std::vector<std::string>& deletes,
                                   std::optional<std::size_t> fail_after = std::nullopt, LocalIndex index = {}) {
    tvcore::ApplyOptions options;
    options.hooks.fail_apply_after = fail_after;
    return apply_staged(
        dir, downloads, deletes, staged, [this](ProgressEvent ev) { events.push_back(ev); },
        downloads.size() + deletes.size(), std::move(index), options);
  }

  // The install folder without the engine's own folder.
  TreeSnapshot tree() const { return snapshot_tree(dir, {".update"}); }
  TreeSnapshot backups() const { return snapshot_tree(tvcore::old_dir_path(dir)); }
  bool staged_here(const std::string& content) const { return fs::exists(staging / tvcore::sha256_hex(content)); }

  fs::path dir;
  fs::path staging;
  StagedObjects staged;
  std::vector<ProgressEvent> events;
};

// Files and links of a snapshot, by path: content for files, "-> target" for links, "/" for
// folders. Enough to state an expected tree in a test.
std::map<std::string, std::string> shape(const TreeSnapshot& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, node] : tree) {
    switch (node.type) {
      case TreeNode::Type::File: out[path] = node.content; break;
      case TreeNode::Type::Dir: out[path] = "/"; break;
      case TreeNode::Type::Link: out[path] = "-> " + node.content; break;
      case TreeNode::Type::Other: out[path] = "?"; break;
    }
  }
  return out;
}

IndexEntry stamped(const fs::path& file, const std::string& sha) {
  const auto stamp = tvcore::file_stamp(file);
  EXPECT_TRUE(stamp.has_value()) << file;
  return IndexEntry{stamp ? stamp->size : 0, stamp ? stamp->mtime : 0, sha};
}

const IndexEntry kStale{99, 12345, std::string(64, 'f')};

class Apply : public ::testing::Test {
 protected:
  TempDir tmp{"tv-apply-"};
};

}  // namespace

TEST_F(Apply, InstallsReplacesAndDeletesKeepingBackups) {
  Install in(tmp.path() / "inst");
  write_file(in.dir / "keep.txt", "keep");
  write_file(in.dir / "old.txt", "old content");
  write_file(in.dir / "gone.txt", "bye");
  write_file(in.dir / "folder/x", "x");
  LocalIndex index;
  index.files = {{"keep.txt", kStale}, {"old.txt", kStale}, {"gone.txt", kStale}, {"folder", kStale}};

  const std::vector<FileEntry> downloads = {in.entry("new/deep/a.txt", "A"), in.entry("old.txt", "new content")};
  const auto result = in.apply(downloads, {"gone.txt", "folder", "missing.txt"}, std::nullopt, index);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();

  EXPECT_EQ(
      shape(in.tree()),
      (std::map<std::string, std::string>{
          {"keep.txt", "keep"}, {"new", "/"}, {"new/deep", "/"}, {"new/deep/a.txt", "A"}, {"old.txt", "new content"}}));
  EXPECT_EQ(shape(in.backups()),
            (std::map<std::string, std::string>{
                {"old.txt", "old content"}, {"gone.txt", "bye"}, {"folder", "/"}, {"folder/x", "x"}}));
  EXPECT_FALSE(in.staged_here("A"));
  EXPECT_FALSE(in.staged_here("new content"));

  const LocalIndex expected{{{"keep.txt", kStale},
                             {"new/deep/a.txt", stamped(in.dir / "new/deep/a.txt", downloads[0].sha256)},
                             {"old.txt", stamped(in.dir / "old.txt", downloads[1].sha256)}}};
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(tvcore::load_local_index(in.dir), expected);
  // Skipped deletes count toward the final record; nothing came in between with 4 actions.
  EXPECT_EQ(in.events, std::vector<ProgressEvent>{applying(5, 5)});
}

TEST_F(Apply, SharedObjectIsCopiedForEarlierPathsAndMovedToTheLast) {
  Install in(tmp.path() / "inst");
  std::vector<FileEntry> downloads = {in.entry("one.dat", "shared"), in.entry("two/two.dat", "shared"),
                                      in.entry("three.dat", "shared")};
  const fs::path probe = tmp.path() / "probe";
  fs::create_hard_link(in.staged.begin()->second, probe);

  const auto result = in.apply(downloads, {});
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  for (const char* p : {"one.dat", "two/two.dat", "three.dat"}) EXPECT_EQ(read_text_file(in.dir / p), "shared") << p;
  EXPECT_FALSE(in.staged_here("shared"));
  EXPECT_TRUE(fs::equivalent(probe, in.dir / "three.dat"));
  EXPECT_FALSE(fs::equivalent(probe, in.dir / "one.dat"));
  EXPECT_FALSE(fs::equivalent(probe, in.dir / "two/two.dat"));
  EXPECT_EQ(result->files.size(), 3u);
}

// A plan with replacements (one of them over a link), new folders, an object shared by three
// paths and deletes of a file, a missing path and a folder: 7 actions in all. Failing before
// any of them must leave every file, link and folder of the install as it was, the folders made
// for new files gone again, every object back in the store and no journal or backup behind.
TEST_F(Apply, RollBackRestoresTheTreeAtEveryFailurePoint) {
  // Where no link can be made (Wine), action 3 replaces a plain file instead.
  const bool links = testsupport::symlinks_work(tmp.path());
  for (std::size_t n = 0; n <= 7; ++n) {
    SCOPED_TRACE("fail_apply_after " + std::to_string(n));
    Install in(tmp.path() / ("inst" + std::to_string(n)));
    write_file(in.dir / "a.txt", "old a");
    if (links) {
      testsupport::make_symlink("a.txt", in.dir / "link.txt");
    } else {
      write_file(in.dir / "link.txt", "old link");
    }
    write_file(in.dir / "sub/b.bin", "old b");
    write_file(in.dir / "del.txt", "del");
    write_file(in.dir / "deldir/inner/f", "f");
    write_file(in.dir / "keep.txt", "keep");
    LocalIndex index{{{"a.txt", kStale}, {"del.txt", kStale}}};
    ASSERT_TRUE(tvcore::save_local_index(in.dir, index));
    const std::string index_before = read_text_file(tvcore::index_path(in.dir));

    const std::vector<FileEntry> downloads = {in.entry("a.txt", "new a"),           // action 1, moved
                                              in.entry("new/n1.txt", "S"),          // 2, copied
                                              in.entry("link.txt", "C"),            // 3, moved over the link
                                              in.entry("sub/b.bin", "S"),           // 4, copied
                                              in.entry("new/deeper/n2.txt", "S")};  // 5, moved
    const std::vector<std::string> deletes = {"del.txt", "missing.txt", "deldir"};  // actions 6 and 7
    const TreeSnapshot before = in.tree();

    const auto result = in.apply(downloads, deletes, n, index);
    if (n == 7) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      EXPECT_EQ(shape(in.tree()), (std::map<std::string, std::string>{{"a.txt", "new a"},
                                                                      {"keep.txt", "keep"},
                                                                      {"link.txt", "C"},
                                                                      {"new", "/"},
                                                                      {"new/deeper", "/"},
                                                                      {"new/deeper/n2.txt", "S"},
                                                                      {"new/n1.txt", "S"},
                                                                      {"sub", "/"},
                                                                      {"sub/b.bin", "S"}}));
      EXPECT_EQ(shape(in.backups())["link.txt"], links ? "-> a.txt" : "old link");
      // Until the run has written the installed state.
      EXPECT_TRUE(fs::exists(tvcore::apply_journal_path(in.dir)));
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Other);
    EXPECT_EQ(result.error().to_string(), "injected failure");
    EXPECT_EQ(in.tree(), before);
    EXPECT_EQ(read_text_file(tvcore::index_path(in.dir)), index_before);
    for (const char* object : {"new a", "C", "S"}) EXPECT_TRUE(in.staged_here(object)) << object;
    EXPECT_FALSE(fs::exists(tvcore::apply_journal_path(in.dir)));
    EXPECT_FALSE(fs::exists(tvcore::old_dir_path(in.dir)));
    // Only the records of every 64 actions could have come; there were not that many.
    EXPECT_TRUE(in.events.empty());
  }
}

// Real failures, part-way through or found while the changes are worked out: the earlier
// actions (a replacement with a backup and a new file in a new folder) are undone, or never
// made, and the step's own error comes back.
TEST_F(Apply, FailingStepUndoesEarlierActions) {
  struct Case {
    const char* name;
    std::function<void(Install&)> setup;
    std::function<std::vector<FileEntry>(Install&)> downloads;
    std::vector<std::string> deletes;
    ErrorKind kind;
    std::string text;        // to_string() of the error, when it is fixed
    std::string error_path;  // relative to the install folder, for IoPath
  };
  const auto none = [](Install&) {};
  const std::vector<Case> cases = {
      {"target is a folder",
       [](Install& in) { write_file(in.dir / "d/inside", "i"); },
       [](Install& in) { return std::vector{in.entry("d", "D")}; },
       {},
       ErrorKind::Other,
       "d is a directory",
       ""},
      {"target is a link to a folder",
       [](Install& in) {
         fs::create_directories(in.dir / "realdir");
         testsupport::make_directory_symlink("realdir", in.dir / "dl");
       },
       [](Install& in) { return std::vector{in.entry("dl", "D")}; },
       {},
       ErrorKind::Other,
       "dl is a directory",
       ""},
      {"object not staged",
       none,
       [](Install&) { return std::vector{file_entry("nostage.bin", std::string(64, 'a'), 1)}; },
       {},
       ErrorKind::Other,
       "object for nostage.bin was not staged",
       ""},
      {"unsafe download path",
       none,
       [](Install& in) { return std::vector{in.entry("a/../b", "x")}; },
       {},
       ErrorKind::InvalidManifest,
       "invalid manifest: unsafe path a/../b: bad component",
       ""},
      {"parent folder is a file",
       [](Install& in) { write_file(in.dir / "f", "file"); },
       [](Install& in) { return std::vector{in.entry("f/x.txt", "x")}; },
       {},
       ErrorKind::IoPath,
       "",
       "f"},
      {"unsafe delete path",
       none,
       [](Install&) { return std::vector<FileEntry>{}; },
       {"CON"},
       ErrorKind::InvalidManifest,
       "invalid manifest: unsafe path CON: reserved name",
       ""},
      // The deleted e/a already holds old/e, so the folder e cannot be moved there.
      {"delete cannot be moved aside",
       [](Install& in) {
         write_file(in.dir / "e/a", "a");
         write_file(in.dir / "e/b", "b");
       },
       [](Install&) { return std::vector<FileEntry>{}; },
       {"e/a", "e"},
       ErrorKind::IoPath,
       "",
       "e"},
      // The folder g goes aside before the installs, which make a new g for the new file; only
      // an undo from the last action back to the first empties that g before the old one
      // returns.
      {"undo runs backwards",
       [](Install& in) {
         write_file(in.dir / "g/keep", "k");
         write_file(in.dir / "k/a", "a");
         write_file(in.dir / "k/b", "b");
       },
       [](Install& in) { return std::vector{in.entry("g/new.txt", "n")}; },
       {"g", "k/a", "k"},
       ErrorKind::IoPath,
       "",
       "k"},
  };
  const bool links = testsupport::symlinks_work(tmp.path());  // not under Wine
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!links && std::string_view(c.name).find("link") != std::string_view::npos) continue;
    Install in(tmp.path() / ("case" + std::to_string(i++)));
    write_file(in.dir / "first.txt", "old first");
    c.setup(in);
    std::vector<FileEntry> downloads = {in.entry("first.txt", "new first"), in.entry("fresh/fresh.txt", "fresh")};
    for (FileEntry& e : c.downloads(in)) downloads.push_back(std::move(e));
    const TreeSnapshot before = in.tree();

    const auto result = in.apply(downloads, c.deletes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().to_string(), c.text);
    }
    if (!c.error_path.empty()) {
      EXPECT_EQ(result.error().path(), in.dir / c.error_path);
    }
    EXPECT_EQ(in.tree(), before);
    EXPECT_TRUE(in.staged_here("new first"));
    EXPECT_TRUE(in.staged_here("fresh"));
    // Undone whole: nothing is left for a later reader to undo.
    EXPECT_FALSE(fs::exists(tvcore::apply_journal_path(in.dir)));
    EXPECT_FALSE(fs::exists(tvcore::old_dir_path(in.dir)));
    EXPECT_FALSE(fs::exists(tvcore::index_path(in.dir)));
  }
}

TEST_F(Apply, BackupsOfAnEarlierApplyAreClearedFirst) {
  Install in(tmp.path() / "inst");
  write_file(tvcore::old_dir_path(in.dir) / "stale/left.txt", "left over");
  write_file(in.dir / "a.txt", "old");
  const auto result = in.apply({in.entry("a.txt", "new")}, {});
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(shape(in.backups()), (std::map<std::string, std::string>{{"a.txt", "old"}}));
}

TEST_F(Apply, BackupFolderThatCannotBeMadeFailsBeforeAnyChange) {
  Install in(tmp.path() / "inst");
  in.staging = tmp.path() / "store";
  const FileEntry e = in.entry("a.txt", "new");
  write_file(in.dir / "a.txt", "old");
  write_file(in.dir / ".update", "a file where the engine's folder belongs");
  const TreeSnapshot before = snapshot_tree(in.dir);

  const auto result = in.apply({e}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(result.error().path(), tvcore::old_dir_path(in.dir));
  EXPECT_EQ(snapshot_tree(in.dir), before);
  EXPECT_TRUE(in.staged_here("new"));
}

TEST_F(Apply, ProgressComesEvery64ActionsAndAtTheEnd) {
  Install in(tmp.path() / "inst");
  std::vector<FileEntry> downloads;
  for (int i = 0; i < 130; ++i) downloads.push_back(in.entry("f/" + std::to_string(i), "content " + std::to_string(i)));
  const auto result = in.apply(downloads, {});
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(in.events, (std::vector<ProgressEvent>{applying(64, 130), applying(128, 130), applying(130, 130)}));
}

TEST_F(Apply, DeleteOnlyPlanMovesTheFilesIntoTheBackupFolder) {
  Install in(tmp.path() / "inst");
  write_file(in.dir / "x.txt", "x");
  write_file(in.dir / "dir/y.txt", "y");
  write_file(in.dir / "stay.txt", "stay");
  LocalIndex index{{{"x.txt", kStale}, {"dir/y.txt", kStale}, {"stay.txt", kStale}}};
  const auto result = in.apply({}, {"x.txt", "dir", "missing"}, std::nullopt, index);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(shape(in.tree()), (std::map<std::string, std::string>{{"stay.txt", "stay"}}));
  EXPECT_EQ(shape(in.backups()),
            (std::map<std::string, std::string>{{"x.txt", "x"}, {"dir", "/"}, {"dir/y.txt", "y"}}));
  // Only the delete paths themselves leave the index.
  EXPECT_EQ(result->files, (std::map<std::string, IndexEntry>{{"dir/y.txt", kStale}, {"stay.txt", kStale}}));
  EXPECT_EQ(in.events, std::vector<ProgressEvent>{applying(3, 3)});
}

// A delete that names a folder on the way to a download goes before the installs: the file
// "d" that a release turns into the folder "d/...", or a folder whose old content goes. Taken
// after the installs, it failed on the file ("Not a directory") and took the new file along
// with the folder.
TEST_F(Apply, DeleteOfAFolderOnTheWayToADownloadGoesFirst) {
  struct Case {
    const char* name;
    std::function<void(Install&)> setup;
    std::map<std::string, std::string> backups;
  };
  const std::vector<Case> cases = {
      {"file becomes a folder", [](Install& in) { write_file(in.dir / "d", "old file"); }, {{"d", "old file"}}},
      {"folder is replaced", [](Install& in) { write_file(in.dir / "d/other", "o"); }, {{"d", "/"}, {"d/other", "o"}}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in(tmp.path() / ("case" + std::to_string(i++)));
    c.setup(in);
    const FileEntry x = in.entry("d/x.txt", "x");
    const auto result = in.apply({x}, {"d"});
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(shape(in.tree()), (std::map<std::string, std::string>{{"d", "/"}, {"d/x.txt", "x"}}));
    EXPECT_EQ(shape(in.backups()), c.backups);
    ASSERT_TRUE(result->files.contains("d/x.txt"));
    EXPECT_EQ(result->files.at("d/x.txt").sha256, x.sha256);
    EXPECT_FALSE(result->files.contains("d"));
  }
}

TEST_F(Apply, IndexThatCannotBeSavedFailsButLeavesTheAppliedFiles) {
  Install in(tmp.path() / "inst");
  write_file(tvcore::index_path(in.dir) / "blocker", "a folder where the index belongs");
  write_file(in.dir / "a.txt", "old");
  const auto result = in.apply({in.entry("a.txt", "new"), in.entry("b.txt", "b")}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(result.error().path(), tvcore::index_path(in.dir));
  EXPECT_EQ(shape(in.tree()), (std::map<std::string, std::string>{{"a.txt", "new"}, {"b.txt", "b"}}));
}

// What a process that ends right after its apply, before its run writes the installed state,
// leaves: an install of version 1 with its installed state and index, and the files of version
// 2 in place with the journal and the backups.
struct CutShort {
  explicit CutShort(fs::path root) : in(std::move(root)) {
    write_file(in.dir / "a.txt", "old a");
    write_file(in.dir / "gone.txt", "gone");
    write_file(in.dir / "keep.txt", "keep");
    EXPECT_TRUE(tvcore::save_installed_state(in.dir, v1));
    const LocalIndex index{{{"a.txt", stamped(in.dir / "a.txt", tvcore::sha256_hex("old a"))},
                            {"keep.txt", stamped(in.dir / "keep.txt", tvcore::sha256_hex("keep"))}}};
    before = in.tree();
    const auto applied =
        in.apply({in.entry("a.txt", "new a"), in.entry("new/deep/b.txt", "B")}, {"gone.txt"}, std::nullopt, index);
    EXPECT_TRUE(applied.has_value()) << applied.error().to_string();
  }

  Install in;
  const tvcore::InstalledState v1{"1.0", "live", {"a.txt", {}, "."}, 1};
  TreeSnapshot before;
};

const std::map<std::string, std::string> kVersion2 = {
    {"a.txt", "new a"}, {"keep.txt", "keep"}, {"new", "/"}, {"new/deep", "/"}, {"new/deep/b.txt", "B"}};

// The next reader of the installed state undoes the apply, unless its run finished it after all,
// another run holds the lock, or the journal cannot be trusted to say what was done.
TEST_F(Apply, ApplyCutShortIsUndoneByTheNextReader) {
  std::optional<platform::LockFile> other_run;
  struct Case {
    const char* name;
    std::function<void(CutShort&)> meanwhile;
    std::optional<std::string> version;  // what load_installed_state answers
    bool undone;                         // version 1 is back, byte for byte
    bool journal_stays;
    // Mends what stood in the way; the next reader then undoes the apply.
    std::function<void(CutShort&)> mend = {};
  };
  const std::vector<Case> cases = {
      {"nothing else", [](CutShort&) {}, "1.0", true, false},
      {"the run wrote its installed state",
       [](CutShort& c) {
         ASSERT_TRUE(tvcore::save_installed_state(c.in.dir, {"2.0", "live", {"a.txt", {}, "."}, 2}));
       },
       "2.0", false, false},
      {"the journal is cut short",
       [](CutShort& c) {
         const std::string text = read_text_file(tvcore::apply_journal_path(c.in.dir));
         write_file(tvcore::apply_journal_path(c.in.dir), text.substr(0, text.size() / 2));
       },
       std::nullopt, false, true},
      {"the folder needed a repair before",
       [](CutShort& c) {
         auto journal = tvcore::load_apply_journal(c.in.dir);
         ASSERT_TRUE(journal);
         journal->repair = true;
         ASSERT_TRUE(tvcore::save_apply_journal(c.in.dir, *journal));
       },
       std::nullopt, true, true},
      {"another run holds the lock",
       [&](CutShort& c) {
         auto lock = platform::LockFile::open(c.in.dir / ".update" / "lock");
         ASSERT_TRUE(lock && !lock->try_lock_exclusive());
         other_run = std::move(*lock);
       },
       std::nullopt, false, true, [&](CutShort&) { other_run.reset(); }},
      {"a file came where a deleted one returns", [](CutShort& c) { write_file(c.in.dir / "gone.txt", "came since"); },
       std::nullopt, false, true, [](CutShort& c) { fs::remove(c.in.dir / "gone.txt"); }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutShort cut(tmp.path() / ("case" + std::to_string(i++)));
    c.meanwhile(cut);
    const auto expect_undone = [&] {
      EXPECT_EQ(cut.in.tree(), cut.before);
      // The objects are in the store for the next run, and the index no longer vouches for them.
      EXPECT_TRUE(cut.in.staged_here("new a"));
      EXPECT_TRUE(cut.in.staged_here("B"));
      const LocalIndex index = tvcore::load_local_index(cut.in.dir);
      EXPECT_FALSE(index.files.contains("a.txt"));
      EXPECT_TRUE(index.files.contains("keep.txt"));
      EXPECT_FALSE(fs::exists(tvcore::old_dir_path(cut.in.dir)));
    };

    const auto installed = tvcore::load_installed_state(cut.in.dir);
    EXPECT_EQ(installed ? std::optional(installed->version) : std::nullopt, c.version);
    EXPECT_EQ(fs::exists(tvcore::apply_journal_path(cut.in.dir)), c.journal_stays);
    if (c.undone) {
      expect_undone();
    } else if (!c.mend) {
      EXPECT_EQ(shape(cut.in.tree()), kVersion2);
    }
    if (c.journal_stays && c.undone) {
      // A mark without actions, which only a run that installs the folder again lifts.
      EXPECT_EQ(tvcore::load_apply_journal(cut.in.dir), (tvcore::ApplyJournal{true, cut.v1, {}}));
      EXPECT_EQ(tvcore::load_installed_state(cut.in.dir), std::nullopt);
    }
    if (c.mend) {
      // Nothing was lost meanwhile: the backups wait in the backup folder.
      EXPECT_EQ(read_text_file(tvcore::old_dir_path(cut.in.dir) / "gone.txt"), "gone");
      c.mend(cut);
      EXPECT_EQ(tvcore::load_installed_state(cut.in.dir), cut.v1);
      EXPECT_FALSE(fs::exists(tvcore::apply_journal_path(cut.in.dir)));
      expect_undone();
    }
  }
}
