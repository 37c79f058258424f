// Orphan clean-up: which orphans go and which stay (and why), the walk that removes emptied
// folders, the saved index, and the report in ".update/cleanup.log" and on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "file_times.hpp"
#include "tree_snapshot.hpp"
#include "cleanup.hpp"
#include "hash.hpp"

namespace fs = std::filesystem;
using testsupport::read_text_file;
using testsupport::TempDir;
using testsupport::write_file;
using tvcore::cleanup_order;
using tvcore::CleanupReport;
using tvcore::IndexEntry;
using tvcore::is_protected_path;
using tvcore::LocalIndex;

namespace {

using Kept = std::vector<std::pair<std::string, std::string>>;
using Paths = std::vector<std::string>;

std::uint64_t at_42() { return 42; }

class Cleanup : public ::testing::Test {
 protected:
  // A file as an earlier install left it, with the index record the engine wrote for it.
  void installed(const std::string& path, const std::string& content) {
    write_file(dir / path, content);
    const auto stamp = tvcore::file_stamp(dir / path);
    ASSERT_TRUE(stamp.has_value());
    index.files[path] = IndexEntry{stamp->size, stamp->mtime, tvcore::sha256_hex(content)};
  }

  CleanupReport clean(const Paths& orphans, const Paths& deletes = {}, std::string_view version = "1.2.0") {
    return tvcore::clean_orphans(dir, orphans, deletes, index, version, &err, at_42);
  }

  fs::path log_path() const { return dir / ".update" / "cleanup.log"; }
  LocalIndex saved_index() const { return tvcore::load_local_index(dir); }

  TempDir tmp{"tv-cleanup-"};
  fs::path dir = tmp.path() / "inst";
  LocalIndex index;
  std::ostringstream err;
};

const IndexEntry kRecord{4, 1, std::string(64, '0')};

}  // namespace

TEST(ProtectedPath, Table) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {".update", true},
      {".update/x", true},
      {"x/.update/y", false},  // only as the first component
      {".UPDATE/x", false},
      {"screenshots/a.png", true},
      {"a/minimap/b.bin", true},
      {"records/x", true},
      {"a/characterdata/x", true},
      {"screenshots/", true},  // the empty last piece makes "screenshots" a folder component
      {"a//minimap/x", true},
      {"records", false},  // a file named like a protected folder
      {"a/records", false},
      {"Screenshots/a.png", false},
      {"screenshotsx/a", false},
      {"config.otml", true},
      {"x/config.otml", true},
      {"config.otml.bak", false},
      {"tolvaren.log", true},
      {"clientoptions.json", true},
      {"ClientOptions.json", false},
      {"logs/game.log", true},
      {".log", true},
      {"a/.log", true},
      {"log", false},
      {"a.lo", false},
      {"game.LOG", false},
      {"a.log.bak", false},
      {"a.log/x", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_protected_path(path), expected) << "'" << path << "'";
}

TEST(CleanupOrder, DeeperFirstThenComponentBytes) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"/i/a/b/c", "/i/a/b", true},  {"/i/a/b", "/i/a/b/c", false}, {"/i/z/z", "/i/a", true},
      {"/i/a/b", "/i/a/c", true},    {"/i/a/c", "/i/a/b", false},   {"/i/a", "/i/a", false},
      {"/i/B", "/i/a", true},                                       // bytes: "B" < "a"
      {"/i/ab/c", "/i/a/cd", false}, {"/i/a/cd", "/i/ab/c", true},  // by component, not by text ("a/" > "ab" as text)
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(cleanup_order(a, b), expected) << a << " vs " << b;
}

// Every test in its turn: the first that applies decides, and every refused orphan but the
// one without a record leaves the index while its file stays.
TEST_F(Cleanup, KeepsWhatIsNotPlainlyAnUnchangedInstalledFile) {
  installed("current.txt", "still listed");
  installed("logs/game.log", "log");
  installed("screenshots/a.png", "png");
  installed("a/minimap/b.bin", "bin");
  installed("config.otml", "cfg");
  installed("a/records", "not protected");
  write_file(dir / ".update/x", "engine");
  index.files[".update/x"] = kRecord;
  index.files["gone.txt"] = kRecord;
  index.files["screenshots/gone.png"] = kRecord;
  write_file(dir / "dir.log/inside", "i");
  index.files["dir.log"] = kRecord;
  write_file(dir / "dir/inside", "i");
  index.files["dir"] = kRecord;
  // The two link cases only where links can be made (not under Wine).
  const bool links = testsupport::symlinks_work(tmp.path());
  const auto through_link = [](std::string_view p) { return p == "link" || p == "out/o.txt"; };
  if (links) {
    testsupport::make_symlink("current.txt", dir / "link");
    index.files["link"] = kRecord;
    write_file(tmp.path() / "outside/o.txt", "out");
    testsupport::make_directory_symlink(tmp.path() / "outside", dir / "out");
    index.files["out/o.txt"] = kRecord;
  }
  write_file(dir / "norecord.txt", "n");
  installed("bigger.txt", "1234");
  write_file(dir / "bigger.txt", "12345");
  installed("touched.txt", "same");
  testsupport::set_mtime(dir / "touched.txt", testsupport::mtime_of(dir / "touched.txt") - std::chrono::hours(1));
  installed("edited.txt", "1234");
  write_file(dir / "edited.txt", "abcd");
  testsupport::set_mtime(dir / "edited.txt", testsupport::mtime_of(dir / "edited.txt") - std::chrono::hours(1));

  Paths orphans = {".update/x",     "gone.txt",          "screenshots/gone.png",
                   "logs/game.log", "screenshots/a.png", "a/minimap/b.bin",
                   "config.otml",   "dir.log",           "dir",
                   "link",          "out/o.txt",         "norecord.txt",
                   "bigger.txt",    "a/records",         "touched.txt",
                   "edited.txt"};
  if (!links) std::erase_if(orphans, through_link);
  const CleanupReport report = clean(orphans);

  Kept kept = {{".update/x", "unsafe path"},
               {"logs/game.log", "protected name"},
               {"screenshots/a.png", "protected name"},
               {"a/minimap/b.bin", "protected name"},
               {"config.otml", "protected name"},
               {"dir.log", "protected name"},
               {"dir", "not a regular file"},
               {"link", "not a regular file"},
               {"out/o.txt", "outside the install folder"},
               {"norecord.txt", "not in the index"},
               {"bigger.txt", "changed since it was installed"},
               {"edited.txt", "changed since it was installed"}};
  if (!links) std::erase_if(kept, [&](const auto& k) { return through_link(k.first); });
  EXPECT_EQ(report.removed, (Paths{"a/records", "touched.txt"}));
  EXPECT_EQ(report.kept, kept);
  // The folder "a" still holds minimap/b.bin.
  EXPECT_TRUE(report.removed_dirs.empty());

  EXPECT_EQ(saved_index().files, (std::map<std::string, IndexEntry>{{"current.txt", index.files["current.txt"]}}));
  for (const char* p : {".update/x", "logs/game.log", "screenshots/a.png", "a/minimap/b.bin", "config.otml", "dir.log",
                        "dir/inside", "link", "out/o.txt", "norecord.txt", "bigger.txt", "edited.txt"}) {
    if (links || !through_link(p)) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir / p))) << p;
    }
  }
  if (links) {
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
  }
  EXPECT_FALSE(fs::exists(dir / "a/records"));
  EXPECT_FALSE(fs::exists(dir / "touched.txt"));
}

#ifdef __linux__
namespace {
// Marks a file immutable (root on a file system that knows the flag), so that even root
// cannot delete it; cleared again on destruction.
class Immutable {
 public:
  explicit Immutable(fs::path path) : path_(std::move(path)) { on_ = set(true); }
  ~Immutable() {
    if (on_) set(false);
  }
  bool on() const noexcept { return on_; }

 private:
  bool set(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  fs::path path_;
  bool on_ = false;
};
}  // namespace

TEST_F(Cleanup, FileThatCannotBeDeletedKeepsItsRecord) {
  installed("stuck/a.bin", "stuck");
  const Immutable guard(dir / "stuck/a.bin");
  if (!guard.on()) GTEST_SKIP() << "cannot make a file undeletable here";
  const CleanupReport report = clean({"stuck/a.bin"});
  const std::string reason = "delete failed: " + std::make_error_code(std::errc::operation_not_permitted).message();
  EXPECT_EQ(report, (CleanupReport{{}, {{"stuck/a.bin", reason}}, {}}));
  EXPECT_EQ(saved_index().files, index.files);
  EXPECT_EQ(err.str(), "orphans: kept stuck/a.bin: " + reason + "\n");
}
#endif

// Folders that removals and deletes left empty go, deepest first and each walk upwards, but
// never one that still holds something, a protected one, a link or the install folder.
TEST_F(Cleanup, RemovesEmptiedFoldersDeepestFirst) {
  installed("k/1.txt", "k1");
  installed("j/k2/2.txt", "j2");
  installed("p/q/one.txt", "1");
  installed("p/q/two.txt", "2");
  installed("full/x.txt", "x");
  write_file(dir / "full/other.txt", "stays");
  installed("real/in.txt", "r");
  // The folder link case only where links can be made (not under Wine).
  const bool links = testsupport::symlinks_work(tmp.path());
  if (links) {
    testsupport::make_directory_symlink("real", dir / "lnk");
    index.files["lnk/in.txt"] = index.files["real/in.txt"];
    index.files.erase("real/in.txt");
  }
  installed("kept.bin", "kept");
  write_file(dir / "kept.bin", "changed");
  fs::create_directories(dir / "screenshots");  // the apply moved screenshots/old.png away
  fs::create_directories(dir / "d/e");          // ... and d/e/f.txt

  Paths orphans = {"k/1.txt", "j/k2/2.txt", "p/q/one.txt", "p/q/two.txt", "full/x.txt", "lnk/in.txt", "kept.bin"};
  Paths removed = {"k/1.txt", "j/k2/2.txt", "p/q/one.txt", "p/q/two.txt", "full/x.txt", "lnk/in.txt"};
  if (!links) {
    std::erase(orphans, "lnk/in.txt");
    std::erase(removed, "lnk/in.txt");
  }
  const CleanupReport report = clean(orphans, {"screenshots/old.png", "d/e/f.txt", "../unsafe"});

  EXPECT_EQ(report.removed, removed);
  EXPECT_EQ(report.kept, (Kept{{"kept.bin", "changed since it was installed"}}));
  // Sorted: d/e, j/k2, p/q (twice, once kept), then full, k, lnk, screenshots; each walk goes
  // on upwards until a folder is not empty or not removable.
  EXPECT_EQ(report.removed_dirs, (Paths{"d/e", "d", "j/k2", "j", "p/q", "p", "k"}));
  EXPECT_TRUE(fs::is_directory(dir / "screenshots"));
  EXPECT_TRUE(fs::is_directory(dir / "full"));
  if (links) {
    EXPECT_TRUE(fs::is_symlink(dir / "lnk"));
  }
  EXPECT_TRUE(fs::is_directory(dir / "real"));
  EXPECT_TRUE(fs::is_directory(dir));

  const std::string lines =
      "removed orphan k/1.txt\nremoved orphan j/k2/2.txt\nremoved orphan p/q/one.txt\nremoved orphan p/q/two.txt\n"
      "removed orphan full/x.txt\n" +
      std::string(links ? "removed orphan lnk/in.txt\n" : "") +
      "kept kept.bin: changed since it was installed\n"
      "removed empty dir d/e/\nremoved empty dir d/\nremoved empty dir j/k2/\nremoved empty dir j/\n"
      "removed empty dir p/q/\nremoved empty dir p/\nremoved empty dir k/\n";
  std::string logged = "[42 ms] cleanup after installing 1.2.0\n";
  std::string stderr_text;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    logged += "  " + line + "\n";
    stderr_text += "orphans: " + line + "\n";
  }
  EXPECT_EQ(read_text_file(log_path()), logged);
  EXPECT_EQ(err.str(), stderr_text);
}

// A clean-up that ended after deleting an orphan, before the walk removed the folders it left
// empty: the next one finds the file gone and still removes those folders, reporting only
// them. A folder that still holds something, or that a link leads elsewhere, stays.
TEST_F(Cleanup, FoldersOfAnOrphanAlreadyGoneAreStillRemovedWhenEmpty) {
  struct Case {
    const char* name;
    std::vector<const char*> folders;  // what the earlier clean-up left, relative
    std::vector<const char*> files;
    Paths removed_dirs;
  };
  const Case cases[] = {
      {"its folders all left", {"a/b"}, {}, {"a/b", "a"}},
      {"the deepest removed already", {"a"}, {}, {"a"}},
      {"a folder that holds something else", {"a/b"}, {"a/other.txt"}, {"a/b"}},
      {"a protected folder", {"a/screenshots"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    err.str("");
    for (const char* f : c.folders) fs::create_directories(dir / f);
    for (const char* f : c.files) write_file(dir / f, "stays");
    fs::create_directories(dir / ".update");
    index.files.clear();
    index.files["a/b/c.txt"] = kRecord;
    index.files["a/screenshots/c.txt"] = kRecord;

    const CleanupReport report = clean({"a/b/c.txt", "a/screenshots/c.txt"});
    EXPECT_EQ(report, (CleanupReport{{}, {}, c.removed_dirs}));
    std::string lines;
    for (const std::string& d : c.removed_dirs) lines += "orphans: removed empty dir " + d + "/\n";
    EXPECT_EQ(err.str(), lines);
    EXPECT_TRUE(saved_index().files.empty());
    for (const char* f : c.files) EXPECT_TRUE(fs::exists(dir / f)) << f;
  }

  // A folder link out of the install folder, only where links can be made (not under Wine).
  if (testsupport::symlinks_work(tmp.path())) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_directories(tmp.path() / "elsewhere/b");
    testsupport::make_directory_symlink(tmp.path() / "elsewhere", dir / "a");
    index.files = {{"a/b/c.txt", kRecord}};
    EXPECT_EQ(clean({"a/b/c.txt"}), CleanupReport{});
    EXPECT_TRUE(fs::is_directory(tmp.path() / "elsewhere/b"));
  }
}

TEST_F(Cleanup, ReportOfTheExampleRun) {
  installed("a.txt", "a");
  const CleanupReport report = clean({"a.txt"}, {}, "1.2.0");
  EXPECT_EQ(report, (CleanupReport{{"a.txt"}, {}, {}}));
  EXPECT_EQ(read_text_file(log_path()), "[42 ms] cleanup after installing 1.2.0\n  removed orphan a.txt\n");
  EXPECT_EQ(err.str(), "orphans: removed orphan a.txt\n");
  EXPECT_TRUE(saved_index().files.empty());
}

TEST_F(Cleanup, LogStartsOverOnlyOnceItIsPastTheLimit) {
  const std::string block = "[42 ms] cleanup after installing 2.0\n  removed orphan a.txt\n";
  for (const std::size_t size : {std::size_t{300'000}, std::size_t{262'144}}) {
    SCOPED_TRACE(size);
    installed("a.txt", "a");
    const std::string earlier(size, '#');
    write_file(log_path(), earlier);
    clean({"a.txt"}, {}, "2.0");
    EXPECT_EQ(read_text_file(log_path()), size > 262'144 ? block : earlier + block);
  }
}

TEST_F(Cleanup, NothingToReportWritesNothing) {
  index.files["gone.txt"] = kRecord;
  installed("current.txt", "c");
  const CleanupReport report = clean({"gone.txt"}, {"absent/x.txt"});
  EXPECT_EQ(report, CleanupReport{});
  EXPECT_FALSE(fs::exists(log_path()));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(saved_index().files, (std::map<std::string, IndexEntry>{{"current.txt", index.files["current.txt"]}}));
}

TEST_F(Cleanup, IndexThatCannotBeSavedIsReportedAndTheCleanUpGoesOn) {
  installed("a.txt", "a");
  write_file(tvcore::index_path(dir) / "blocker", "a folder where the index belongs");
  const auto save = tvcore::save_local_index(dir, LocalIndex{});
  ASSERT_FALSE(save.has_value());

  const CleanupReport report = clean({"a.txt"});
  EXPECT_EQ(report.removed, Paths{"a.txt"});
  EXPECT_EQ(err.str(),
            "orphans: saving the index failed: " + save.error().to_string() + "\norphans: removed orphan a.txt\n");
  EXPECT_EQ(read_text_file(log_path()), "[42 ms] cleanup after installing 1.2.0\n  removed orphan a.txt\n");
}
