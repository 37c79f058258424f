// The state files of an install folder: exact layouts, what the readers accept and refuse, the
// failure paths of a save, file stamps and the small folder helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "file_size_limit.hpp"
#include "file_times.hpp"
#include "testdata.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/index.hpp"
#include "tvcore/json_write.hpp"

namespace fs = std::filesystem;
using tvcore::IndexEntry;
using tvcore::InstalledState;
using tvcore::LocalIndex;

namespace {

// Each test gets a fresh folder under the system temp folder, removed with everything in it
// afterwards.
class InstallDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps this test's folder apart from others under the temp
    // folder.
    dir_ = fs::temp_directory_path() / ("tv-index-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parent folders are made first, and the bytes are written in binary mode, so the exact texts
  // the readers are fed reach the disk unchanged.
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string get(const fs::path& p) { return testsupport::read_text_file(p); }

  fs::path dir_;
};

// A 64-digit lowercase hex digest, used where a well-formed content address is needed.
const std::string kHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

// Every state file and folder sits in ".update" directly under the install root.
TEST(StatePaths, Joins) {
  const fs::path root = fs::path("games") / "live";
  EXPECT_EQ(tvcore::index_path(root), root / ".update" / "index.json");
  EXPECT_EQ(tvcore::installed_state_path(root), root / ".update" / "installed.json");
  EXPECT_EQ(tvcore::old_dir_path(root), root / ".update" / "old");
  EXPECT_EQ(tvcore::staging_dir_path(root), root / ".update" / "staging");
  EXPECT_EQ(tvcore::apply_journal_path(root), root / ".update" / "apply-journal.json");
}

using LocalIndexFile = InstallDir;

// An empty index is written with "files" as an empty object on one line. No temporary file is left
// behind once the save has renamed it into place.
TEST_F(LocalIndexFile, EmptyIndexLayout) {
  ASSERT_TRUE(tvcore::save_local_index(dir_, {}));
  EXPECT_EQ(get(tvcore::index_path(dir_)), "{\n  \"files\": {}\n}");
  EXPECT_FALSE(fs::exists(dir_ / ".update" / "index.tmp"));
}

TEST_F(LocalIndexFile, LayoutAndRoundTrip) {
  LocalIndex index;
  // The largest 64-bit size must be written and read back exactly, digit for digit.
  index.files["b.txt"] = {18446744073709551615u, 0, kHash};
  // A path with non-ASCII letters and quotes: the letters are written as they are and the quotes
  // are escaped. Keys are written sorted, so "a/..." comes before "b.txt".
  index.files["a/ação \"q\".bin"] = {3, 1500000000, "x"};
  ASSERT_TRUE(tvcore::save_local_index(dir_, index));
  EXPECT_EQ(get(tvcore::index_path(dir_)),
            "{\n"
            "  \"files\": {\n"
            "    \"a/ação \\\"q\\\".bin\": {\n"
            "      \"size\": 3,\n"
            "      \"mtime\": 1500000000,\n"
            "      \"sha256\": \"x\"\n"
            "    },\n"
            "    \"b.txt\": {\n"
            "      \"size\": 18446744073709551615,\n"
            "      \"mtime\": 0,\n"
            "      \"sha256\": \"" +
                kHash +
                "\"\n"
                "    }\n"
                "  }\n"
                "}");
  EXPECT_EQ(tvcore::load_local_index(dir_), index);
}

// The index is written by hand for speed; it must stay byte for byte the shared pretty layout,
// escapes included, and refuse text that is not UTF-8.
TEST_F(LocalIndexFile, LayoutMatchesThePrettyWriter) {
  LocalIndex index;
  // Covers every short JSON escape, the control bytes 0x01 and 0x1f, DEL, a two-byte letter and a
  // four-byte character.
  const std::string odd = std::string("q\"b\\s/t\tn\nr\rf\fb\bc\x01\x1f\x7f ç 🎮");
  index.files[odd] = {1, 2, odd};
  index.files["z"] = {3, 4, "h"};
  ASSERT_TRUE(tvcore::save_local_index(dir_, index));
  // Builds the same document with nlohmann's ordered_json, keeping insertion order, and lets the
  // shared pretty writer lay it out for comparison.
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [path, e] : index.files)
    files[path] = nlohmann::ordered_json{{"size", e.size}, {"mtime", e.mtime}, {"sha256", e.sha256}};
  const auto expected = tvcore::json::dump_pretty(nlohmann::ordered_json{{"files", files}});
  ASSERT_TRUE(expected);
  EXPECT_EQ(get(tvcore::index_path(dir_)), *expected);

  const std::string before = get(tvcore::index_path(dir_));
  // 0xFF can never appear in UTF-8. The save fails with a Json error and the file written just
  // before stays as it was.
  index.files["bad\xff"] = {1, 1, "h"};
  auto saved = tvcore::save_local_index(dir_, index);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), tvcore::ErrorKind::Json);
  EXPECT_EQ(get(tvcore::index_path(dir_)), before);
}

TEST_F(LocalIndexFile, WhatTheReaderAccepts) {
  // One entry as an object; the three fields also appear elsewhere as a three-element array of
  // size, mtime and sha256.
  const std::string e = R"({"size":1,"mtime":2,"sha256":"h"})";
  const LocalIndex one{{{"a", {1, 2, "h"}}}};
  const LocalIndex empty;
  struct Case {
    std::string name;
    std::string text;
    LocalIndex expected;
  };
  // A refused text gives an empty index, not an error. One bad entry empties the whole index, as
  // in "entry of two elements empties all". For repeated keys, a later "files" entry overrides an
  // earlier one, but a second "files" key or a repeated field inside an entry is refused. A
  // top-level array is accepted only when it holds exactly one object.
  const Case cases[] = {
      {"object", R"({"files":{"a":)" + e + "}}", one},
      {"no files key", "{}", empty},
      {"other keys skipped", R"({"files":{"a":)" + e + R"(},"note":[1,{"x":null}]})", one},
      {"entry as array", R"({"files":{"a":[1,2,"h"]}})", one},
      {"entry keys skipped and reordered", R"({"files":{"a":{"sha256":"h","x":0,"mtime":2,"size":1}}})", one},
      {"sha256 form not examined", R"({"files":{"a":[1,2,"not hex"]}})", LocalIndex{{{"a", {1, 2, "not hex"}}}}},
      {"later entry wins", R"({"files":{"a":[9,9,"old"],"a":[1,2,"h"]}})", one},
      {"top level array", R"([{"a":[1,2,"h"]}])", one},
      {"white space after",
       R"({"files":{"a":[1,2,"h"]}})"
       " \r\n\t",
       one},
      {"entry of two elements empties all", R"({"files":{"b":[1,2,"h"],"a":[1,2]}})", empty},
      {"entry of four elements", R"({"files":{"a":[1,2,"h",4]}})", empty},
      {"text after the brace", R"({"files":{"a":[1,2,"h"]}} x)", empty},
      {"files twice", R"({"files":{},"files":{"a":[1,2,"h"]}})", empty},
      {"files null", R"({"files":null})", empty},
      {"files an array", R"({"files":[]})", empty},
      {"top level array of two", R"([{"a":[1,2,"h"]},{}])", empty},
      {"top level string", R"("files")", empty},
      {"repeated key in entry", R"({"files":{"a":{"size":1,"size":1,"mtime":2,"sha256":"h"}}})", empty},
      {"missing mtime", R"({"files":{"a":{"size":1,"sha256":"h"}}})", empty},
      {"negative size", R"({"files":{"a":[-1,2,"h"]}})", empty},
      {"fractional mtime", R"({"files":{"a":[1,2.0,"h"]}})", empty},
      {"size beyond 64 bits", R"({"files":{"a":[18446744073709551616,2,"h"]}})", empty},
      {"sha256 a number", R"({"files":{"a":[1,2,3]}})", empty},
      {"malformed", R"({"files":{"a":[1,2,"h"]})", empty},
      // The launcher's own layout is read the quick way; whatever strays from it, the general
      // reader judges, and both must agree.
      {"later entry wins, as objects", R"({"files":{"a":{"size":9,"mtime":9,"sha256":"old"},"a":)" + e + "}}", one},
      {"escaped field name", R"({"files":{"a":{"s\u0069ze":1,"mtime":2,"sha256":"h"}}})", one},
      {"escaped digest", R"({"files":{"a":{"size":1,"mtime":2,"sha256":"\u0068"}}})", one},
      {"escaped path", R"({"files":{"\u0061":)" + e + "}}", one},
      {"minus zero", R"({"files":{"a":{"size":-0,"mtime":2,"sha256":"h"}}})", LocalIndex{{{"a", {0, 2, "h"}}}}},
      {"leading zero", R"({"files":{"a":{"size":01,"mtime":2,"sha256":"h"}}})", empty},
      {"exponent", R"({"files":{"a":{"size":1e2,"mtime":2,"sha256":"h"}}})", empty},
      {"size true", R"({"files":{"a":{"size":true,"mtime":2,"sha256":"h"}}})", empty},
      {"missing comma", R"({"files":{"b":)" + e + R"( "a":)" + e + "}}", empty},
      {"trailing comma", R"({"files":{"a":)" + e + ",}}", empty},
      {"control character in a path", "{\"files\":{\"a\x01\":" + e + "}}", empty},
      {"invalid UTF-8 in a path", "{\"files\":{\"a\xff\":" + e + "}}", empty},
      {"bad JSON in a skipped value", R"({"files":{"a":{"x":[1 2],"size":1,"mtime":2,"sha256":"h"}}})", empty},
      {"bad JSON after the files", R"({"files":{"a":)" + e + R"(},"note":tru})", empty},
      {"a closing brace too many", R"({"files":{"a":)" + e + "}}}", empty},
      {"empty file", "", empty},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same index file before it is read.
    put(tvcore::index_path(dir_), c.text);
    EXPECT_EQ(tvcore::load_local_index(dir_), c.expected) << c.name;
  }
  fs::remove(tvcore::index_path(dir_));
  // A missing file also reads as an empty index.
  EXPECT_EQ(tvcore::load_local_index(dir_), empty);  // no file at all
}

// An empty index is usable, a refused one is not (and the scan then writes it afresh).
TEST_F(LocalIndexFile, EmptyIsUsableRefusedIsNot) {
  const struct {
    const char* text;
    bool usable;
  } cases[] = {
      {R"({"files":{}})", true},  {"{\n  \"files\": {}\n}", true}, {"{}", false},
      {R"({"other":{}})", false}, {R"({"files":{}} {})", false},
  };
  // Usable needs a parsable file with a "files" key. "{}" loads as an empty index through
  // load_local_index but is refused here.
  for (const auto& c : cases) {
    put(tvcore::index_path(dir_), c.text);
    const auto index = tvcore::load_local_index_if_usable(dir_);
    EXPECT_EQ(index.has_value(), c.usable) << c.text;
    if (index) {
      // Every usable case here has an empty files object, so an index that is present must have no
      // entries.
      EXPECT_TRUE(index->files.empty()) << c.text;
    }
  }
}

using InstalledStateFile = InstallDir;

TEST_F(InstalledStateFile, LayoutAndRoundTrip) {
  // Version, channel, client (exe, args, working folder) and appliedAt, written in that key order.
  InstalledState state{"1.2.0", "live", {"bin/game.exe", {}, "."}, 1767225600123};
  ASSERT_TRUE(tvcore::save_installed_state(dir_, state));
  EXPECT_EQ(get(tvcore::installed_state_path(dir_)),
            "{\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"channel\": \"live\",\n"
            "  \"client\": {\n"
            "    \"exe\": \"bin/game.exe\",\n"
            "    \"args\": [],\n"
            "    \"workingDir\": \".\"\n"
            "  },\n"
            "  \"appliedAt\": 1767225600123\n"
            "}");
  EXPECT_EQ(tvcore::load_installed_state(dir_), state);

  // Non-empty args are written one element per line and keep the non-ASCII text as it is.
  state.client = {"game", {"-w", "ação"}, "bin"};
  ASSERT_TRUE(tvcore::save_installed_state(dir_, state));
  EXPECT_NE(get(tvcore::installed_state_path(dir_)).find("\"args\": [\n      \"-w\",\n      \"ação\"\n    ],"),
            std::string::npos);
  EXPECT_EQ(tvcore::load_installed_state(dir_), state);
}

TEST_F(InstalledStateFile, WhatTheReaderAccepts) {
  // The client object with all three of its keys, used by most cases.
  const std::string client = R"({"exe":"g.exe","args":["-a"],"workingDir":"bin"})";
  const InstalledState full{"1.0", "live", {"g.exe", {"-a"}, "bin"}, 7};
  struct Case {
    std::string name;
    std::string text;
    std::optional<InstalledState> expected;
  };
  // Unlike the index reader, any refusal gives nullopt rather than a default. A client without
  // args and workingDir gets empty args and ".". appliedAt is required, arrays must have exactly
  // four elements, and a repeated key is refused.
  const Case cases[] = {
      {"object", R"({"version":"1.0","channel":"live","client":)" + client + R"(,"appliedAt":7})", full},
      {"keys in any order, unknown skipped",
       R"({"appliedAt":7,"x":{},"client":)" + client + R"(,"channel":"live","version":"1.0"})", full},
      {"array of four", R"(["1.0","live",)" + client + R"(,7])", full},
      {"client defaults", R"({"version":"1.0","channel":"live","client":{"exe":"g.exe"},"appliedAt":7})",
       InstalledState{"1.0", "live", {"g.exe", {}, "."}, 7}},
      {"client as array", R"(["1.0","live",["g.exe",["-a"],"bin"],7])", full},
      {"without appliedAt", R"({"version":"1.0","channel":"live","client":)" + client + "}", std::nullopt},
      {"array of three", R"(["1.0","live",)" + client + "]", std::nullopt},
      {"array of five", R"(["1.0","live",)" + client + ",7,8]", std::nullopt},
      {"version twice", R"({"version":"0","version":"1.0","channel":"live","client":)" + client + R"(,"appliedAt":7})",
       std::nullopt},
      {"client without exe", R"({"version":"1.0","channel":"live","client":{},"appliedAt":7})", std::nullopt},
      {"args null", R"({"version":"1.0","channel":"live","client":{"exe":"g","args":null},"appliedAt":7})",
       std::nullopt},
      {"appliedAt negative", R"({"version":"1.0","channel":"live","client":)" + client + R"(,"appliedAt":-7})",
       std::nullopt},
      {"text after the value", R"(["1.0","live",)" + client + ",7] ]", std::nullopt},
      {"not JSON", "installed", std::nullopt},
  };
  for (const auto& c : cases) {
    put(tvcore::installed_state_path(dir_), c.text);
    // The case name is printed on failure, since several cases share the same expected value.
    EXPECT_EQ(tvcore::load_installed_state(dir_), c.expected) << c.name;
  }
  fs::remove(tvcore::installed_state_path(dir_));
  // A missing file also gives nullopt.
  EXPECT_EQ(tvcore::load_installed_state(dir_), std::nullopt);
}

using ApplyJournalFile = InstallDir;

TEST_F(ApplyJournalFile, LayoutAndRoundTrip) {
  using Kind = tvcore::ApplyAction::Kind;
  // Delete and Folder actions write only kind and path. Install actions add the object's sha256
  // and whether a backup was kept.
  tvcore::ApplyJournal journal{false,
                               InstalledState{"1.0", "live", {"g.exe", {}, "."}, 7},
                               {{Kind::Delete, "maps", {}, false},
                                {Kind::Folder, "maps", {}, false},
                                {Kind::Install, "maps/ação.dat", kHash, false},
                                {Kind::Install, "g.exe", kHash, true}}};
  ASSERT_TRUE(tvcore::save_apply_journal(dir_, journal));
  EXPECT_EQ(get(tvcore::apply_journal_path(dir_)),
            "{\n"
            "  \"repair\": false,\n"
            "  \"installedBefore\": {\n"
            "    \"version\": \"1.0\",\n"
            "    \"channel\": \"live\",\n"
            "    \"client\": {\n"
            "      \"exe\": \"g.exe\",\n"
            "      \"args\": [],\n"
            "      \"workingDir\": \".\"\n"
            "    },\n"
            "    \"appliedAt\": 7\n"
            "  },\n"
            "  \"actions\": [\n"
            "    {\n"
            "      \"kind\": \"delete\",\n"
            "      \"path\": \"maps\"\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"folder\",\n"
            "      \"path\": \"maps\"\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"install\",\n"
            "      \"path\": \"maps/ação.dat\",\n"
            "      \"sha256\": \"" +
                kHash +
                "\",\n"
                "      \"backup\": false\n"
                "    },\n"
                "    {\n"
                "      \"kind\": \"install\",\n"
                "      \"path\": \"g.exe\",\n"
                "      \"sha256\": \"" +
                kHash +
                "\",\n"
                "      \"backup\": true\n"
                "    }\n"
                "  ]\n"
                "}");
  EXPECT_EQ(tvcore::load_apply_journal(dir_), journal);

  // A repair with no earlier installed state writes installedBefore as null and the actions as an
  // empty array.
  journal = {true, std::nullopt, {}};
  ASSERT_TRUE(tvcore::save_apply_journal(dir_, journal));
  EXPECT_EQ(get(tvcore::apply_journal_path(dir_)),
            "{\n  \"repair\": true,\n  \"installedBefore\": null,\n  \"actions\": []\n}");
  EXPECT_EQ(tvcore::load_apply_journal(dir_), journal);
  ASSERT_FALSE(tvcore::remove_apply_journal(dir_));
  // Once the journal is removed, loading it gives nullopt.
  EXPECT_EQ(tvcore::load_apply_journal(dir_), std::nullopt);
}

// The undo joins every path to the install folder and every object name to the staging store:
// a journal that is cut short, damaged or names anything else is no journal at all.
TEST_F(ApplyJournalFile, WhatTheReaderAccepts) {
  using Kind = tvcore::ApplyAction::Kind;
  // The common opening of the object form, followed by the case's actions and their closing
  // brackets.
  const std::string head = R"({"repair":false,"installedBefore":null,"actions":[)";
  const tvcore::ApplyJournal one_install{false, std::nullopt, {{Kind::Install, "a/b.txt", kHash, true}}};
  struct Case {
    std::string name;
    std::string text;
    std::optional<tvcore::ApplyJournal> expected;
  };
  // The undo joins every path to the install folder and every object name to the staging store. So
  // the reader refuses a sha256 like "../../x", a path leading out of the folder or into
  // ".update", a folder action that carries an object, and any key given twice.
  const Case cases[] = {
      {"object", head + R"({"kind":"install","path":"a/b.txt","sha256":")" + kHash + R"(","backup":true}]})",
       one_install},
      {"arrays", R"([false,null,[["install","a/b.txt",")" + kHash + R"(",true]]])", one_install},
      {"folder and delete without the install keys", head + R"({"kind":"folder","path":"a"},["delete","b"]]})",
       tvcore::ApplyJournal{false, std::nullopt, {{Kind::Folder, "a", {}, false}, {Kind::Delete, "b", {}, false}}}},
      {"cut short", head + R"({"kind":"install","path":"a/b.t)", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "journal", std::nullopt},
      {"without actions", R"({"repair":false,"installedBefore":null})", std::nullopt},
      {"unknown kind", head + R"({"kind":"rename","path":"a"}]})", std::nullopt},
      {"install without its object", head + R"({"kind":"install","path":"a","backup":false}]})", std::nullopt},
      {"object that is no content address", head + R"({"kind":"install","path":"a","sha256":"../../x"}]})",
       std::nullopt},
      {"folder with an object", head + R"({"kind":"folder","path":"a","sha256":")" + kHash + R"("}]})", std::nullopt},
      {"path out of the folder", head + R"({"kind":"delete","path":"../x"}]})", std::nullopt},
      {"path into the engine's folder", head + R"({"kind":"delete","path":".update/index.json"}]})", std::nullopt},
      {"kind twice", head + R"({"kind":"delete","kind":"folder","path":"a"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    put(tvcore::apply_journal_path(dir_), c.text);
    EXPECT_EQ(tvcore::load_apply_journal(dir_), c.expected) << c.name;
  }
}

using StateSave = InstallDir;

TEST_F(StateSave, FailuresNameTheirPathAndKeepTheTarget) {
  const InstalledState state{"2.0", "live", {"g.exe", {}, "."}, 1};
  struct Saver {
    std::string target, tmp;
    std::function<tvcore::Result<void>(const fs::path&)> save;
  };
  // Each saver writes through its own temporary name in ".update" and then renames it over the
  // target.
  const Saver savers[] = {
      {"index.json", "index.tmp", [](const fs::path& d) { return tvcore::save_local_index(d, {}); }},
      {"installed.json", "installed.tmp", [&](const fs::path& d) { return tvcore::save_installed_state(d, state); }},
      {"apply-journal.json", "apply-journal.tmp", [](const fs::path& d) { return tvcore::save_apply_journal(d, {}); }},
  };
  for (const auto& s : savers) {
    // The install folder is named after the saver's target, so the three savers never share state
    // files. The checks after the loop read two of these folders back.
    const fs::path install = dir_ / s.target;
    const fs::path state_dir = install / ".update";
    const fs::path target = state_dir / s.target;
    const fs::path tmp = state_dir / s.tmp;

    // The ".update" folder cannot be made: a file stands in its place.
    put(state_dir, "not a folder");
    auto no_dir = s.save(install);
    ASSERT_FALSE(no_dir) << s.target;
    EXPECT_EQ(no_dir.error().kind(), tvcore::ErrorKind::IoPath);
    EXPECT_EQ(no_dir.error().path(), state_dir);
    fs::remove(state_dir);

    // The temporary file cannot be written: the disk is full.
    put(target, "old");
    {
      // Writes are capped at 4 bytes, smaller than any state file, where the platform allows such
      // a limit; elsewhere this step is skipped. The error names the temporary file, not the
      // target.
      testsupport::FileSizeLimit limit(4);
      if (limit.available()) {
        auto no_tmp = s.save(install);
        ASSERT_FALSE(no_tmp) << s.target;
        EXPECT_EQ(no_tmp.error().path(), tmp);
      }
    }
    // Whether or not the limit applied, the target still holds its old bytes.
    EXPECT_EQ(get(target), "old");

    // A folder left at the temporary name is cleared away, not a reason to fail every save.
    fs::create_directories(tmp / "inside");
    ASSERT_TRUE(s.save(install)) << s.target;
    EXPECT_TRUE(fs::is_regular_file(target)) << s.target;
    EXPECT_FALSE(fs::exists(tmp)) << s.target;

    // The rename fails: the target is a folder with content. The temporary file stays.
    fs::remove(target);
    // A folder with content at the target name makes the rename fail. The error names the target,
    // the temporary file stays, and the folder's content is untouched.
    put(target / "keep", "kept");
    auto no_rename = s.save(install);
    ASSERT_FALSE(no_rename) << s.target;
    EXPECT_EQ(no_rename.error().kind(), tvcore::ErrorKind::IoPath);
    EXPECT_EQ(no_rename.error().path(), target);
    EXPECT_TRUE(fs::is_regular_file(tmp)) << s.target;
    EXPECT_EQ(get(target / "keep"), "kept");

    // The next save overwrites the leftover and replaces an existing target.
    fs::remove_all(target);
    put(target, "old");
    // A leftover longer than the new content must be replaced, not partly overwritten; the exact
    // text checked after the loop shows no tail is left.
    put(tmp, "leftover that is longer than the new content of the state file, surely");
    ASSERT_TRUE(s.save(install)) << s.target;
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_NE(get(target), "old");
  }
  // The last successful saves: the empty index has the exact empty layout, and the installed state
  // reads back equal.
  EXPECT_EQ(get(tvcore::index_path(dir_ / "index.json")), "{\n  \"files\": {}\n}");
  EXPECT_EQ(tvcore::load_installed_state(dir_ / "installed.json"), state);
}

using FileStamps = InstallDir;

TEST_F(FileStamps, SizeAndMtime) {
  using namespace std::chrono;
  const fs::path f = dir_ / "f";
  put(f, "12345");
  struct Case {
    sys_time<nanoseconds> written;
    std::uint64_t mtime;
  };
  // mtime counts nanoseconds since 1970, and any time before 1970 becomes 0. For example, 1500 ms
  // after 1970 gives 1 500 000 000.
  const Case cases[] = {
      {sys_time<nanoseconds>(-seconds(86400)), 0},
      {sys_time<nanoseconds>(-milliseconds(500)), 0},  // 1969-12-31 23:59:59.5
      {sys_time<nanoseconds>(nanoseconds(0)), 0},
      {sys_time<nanoseconds>(milliseconds(1500)), 1'500'000'000},
#ifdef _WIN32
      // A FILETIME counts 100 ns steps.
      {sys_time<nanoseconds>(nanoseconds(1'767'225'600'123'456'789)), 1'767'225'600'123'456'700},
#else
      {sys_time<nanoseconds>(nanoseconds(1'767'225'600'123'456'789)), 1'767'225'600'123'456'789},
#endif
  };
  for (const auto& c : cases) {
    // Each case sets the file's modification time, then reads the stamp back.
    testsupport::set_mtime(f, c.written);
    auto stamp = tvcore::file_stamp(f);
    ASSERT_TRUE(stamp);
    // The size is the 5 bytes of "12345" in every case; only the time changes.
    EXPECT_EQ(stamp->size, 5u);
    EXPECT_EQ(stamp->mtime, c.mtime) << c.written.time_since_epoch().count();
  }

  // Links are followed (where links can be made: not under Wine).
  if (testsupport::symlinks_work(dir_)) {
    testsupport::make_symlink(f, dir_ / "link");
    // Through a link, the stamp is that of the file the link points to.
    EXPECT_EQ(tvcore::file_stamp(dir_ / "link"), tvcore::file_stamp(f));
  }

  auto missing = tvcore::file_stamp(dir_ / "missing");
  ASSERT_FALSE(missing);
  // A missing file is reported as an errc value, not as an engine error.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Filetime, ToMtime) {
  // The FILETIME that maps to mtime 0, so it stands for the start of 1970.
  constexpr std::int64_t epoch = 116444736000000000;
  struct Case {
    std::int64_t filetime;
    std::uint64_t mtime;
  };
  // The result is (filetime − epoch) × 100 ns, held at 0 below epoch and at UINT64_MAX where the
  // product would overflow. For example, epoch + 15 000 000 gives 1 500 000 000.
  // 184467440737095516 × 100 = 18446744073709551600 still fits, but one more step would pass
  // UINT64_MAX.
  const Case cases[] = {
      {INT64_MIN, 0},
      {0, 0},
      {epoch - 1, 0},
      {epoch, 0},
      {epoch + 1, 100},
      {epoch + 15'000'000, 1'500'000'000},
      {epoch + 10'000'000 * 17'672'256'001LL + 1'234'567, 17'672'256'001'123'456'700ULL},
      {epoch + 184467440737095516LL, 18446744073709551600ULL},  // the last stamp that fits
      {epoch + 184467440737095517LL, UINT64_MAX},
      {INT64_MAX, UINT64_MAX},
  };
  // The FILETIME is printed on failure, since several cases share the same expected mtime.
  for (const auto& c : cases) EXPECT_EQ(platform::mtime_from_filetime(c.filetime), c.mtime) << c.filetime;
}

using FolderHelpers = InstallDir;

TEST_F(FolderHelpers, CreateParentDir) {
  // Only the folders above the path are made; the file itself is not created.
  ASSERT_TRUE(tvcore::create_parent_dir(dir_ / "a" / "b" / "c.txt"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "c.txt"));
  EXPECT_TRUE(tvcore::create_parent_dir(dir_ / "a" / "b" / "d.txt"));  // already there
  // A bare name has no parent folder, so there is nothing to do and the call succeeds.
  EXPECT_TRUE(tvcore::create_parent_dir("no-parent.txt"));

  put(dir_ / "file", "x");
  // A file named "file" blocks the way. The error names the first folder that cannot be made,
  // dir_/file/sub, not the file path that was passed.
  auto blocked = tvcore::create_parent_dir(dir_ / "file" / "sub" / "x.txt");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), tvcore::ErrorKind::IoPath);
  EXPECT_EQ(blocked.error().path(), dir_ / "file" / "sub");
}

TEST_F(FolderHelpers, RemoveOldDir) {
  // A nested file inside "old", and the index beside it in ".update".
  put(tvcore::old_dir_path(dir_) / "deep" / "x.bak", "x");
  put(tvcore::index_path(dir_), "{}");
  // Removes ".update/old" with all its content and leaves the rest of ".update" alone.
  tvcore::remove_old_dir(dir_);
  EXPECT_FALSE(fs::exists(tvcore::old_dir_path(dir_)));
  EXPECT_TRUE(fs::exists(tvcore::index_path(dir_)));
  // Neither an absent "old" folder nor a missing install folder raises anything here.
  tvcore::remove_old_dir(dir_);  // absent: nothing happens
  tvcore::remove_old_dir(dir_ / "nowhere");
}
