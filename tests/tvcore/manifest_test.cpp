// Reading the manifest and its checks: each failure text, the order of the checks, and what is
// deliberately left unchecked. Every text goes through both readers, parse_manifest with its
// shortcuts and the long way that the fuzz target holds it to, which must agree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "document_readers.hpp"
#include "tvcore/manifest.hpp"

using nlohmann::ordered_json;

namespace {

// A well-formed digest: 64 lower-case hex digits. The bundle's chunk reuses it, so a digest may
// appear more than once in a manifest.
const std::string kHashA(64, 'a');
// A second well-formed digest, different from kHashA, so the two file entries can be told apart
// when compared.
const std::string kHashB = std::string(63, '0') + "f";

// Every case starts from this document, which passes every check. ordered_json keeps keys in the
// order written, which the array form in ArrayFormAndDefaults relies on.
ordered_json base_manifest() {
  // The raw string is cut open to splice in the digests. The non-ASCII argument checks that UTF-8
  // text comes through unchanged.
  return ordered_json::parse(R"({
    "schema": 1,
    "channel": "live",
    "version": "1.2.0",
    "created": "2026-01-02T03:04:05Z",
    "client": {"exe": "bin/game.exe", "args": ["-x", "ação"], "workingDir": "bin"},
    "files": [
      {"path": "bin/game.exe", "sha256": ")" +
                             kHashA + R"(", "size": 10, "url": "https://cdn.example/a"},
      {"path": "data/A.txt", "sha256": ")" +
                             kHashB + R"(", "size": 100, "url": "https://cdn.example/b",
       "compressed": "zstd", "csize": 40}
    ],
    "delete": ["old/gone.txt"],
    "bundle": {"format": "objects-v1", "size": 50,
               "chunks": [{"url": "https://cdn.example/c0", "sha256": ")" +
                             kHashA + R"(", "size": 50}]}
  })");
}

// parse_manifest of `text`, after checking that the long way reads it the same: the same
// manifest, or an error of the same kind and text.
tvcore::Result<tvcore::Manifest> read_both_ways(std::string_view text, std::string_view channel = "live") {
  // Both readers take bytes. The span only views the caller's text, so that text must outlive both
  // calls.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto quick = tvcore::parse_manifest(bytes, channel);
  const auto long_way = tvcore::parse_manifest_without_shortcuts(bytes, channel);
  // If one reader accepts and the other rejects, this check alone fails. Neither branch below then
  // reads a value or an error from the wrong side.
  EXPECT_EQ(quick.has_value(), long_way.has_value()) << text;
  if (quick && long_way) {
    EXPECT_EQ(*quick, *long_way) << text;
  } else if (!quick && !long_way) {
    EXPECT_EQ(quick.error().kind(), long_way.error().kind()) << text;
    EXPECT_EQ(quick.error().to_string(), long_way.error().to_string()) << text;
  }
  // Cases assert against parse_manifest's result. The long way counts only through the
  // expectations above.
  return quick;
}

tvcore::Result<tvcore::Manifest> parse(const ordered_json& doc, std::string_view channel = "live") {
  // dump() writes keys in insertion order. Overwriting an existing key keeps its place, so edits
  // do not reorder the document.
  return read_both_ways(doc.dump(), channel);
}

}  // namespace

TEST(Manifest, ReadsEveryField) {
  auto m = parse(base_manifest());
  // gtest evaluates the streamed message only when the assertion fails, so error() is read only
  // from a failed result.
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->schema, 1u);
  EXPECT_EQ(m->channel, "live");
  EXPECT_EQ(m->version, "1.2.0");
  EXPECT_EQ(m->created, "2026-01-02T03:04:05Z");
  EXPECT_EQ(m->client, (tvcore::ClientInfo{"bin/game.exe", {"-x", "ação"}, "bin"}));
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0], (tvcore::FileEntry{"bin/game.exe", kHashA, 10, "https://cdn.example/a", {}, {}}));
  EXPECT_EQ(m->files[1],
            (tvcore::FileEntry{"data/A.txt", kHashB, 100, "https://cdn.example/b", tvcore::Compression::Zstd, 40}));
  // Without compression the stored length is the size, 10. With zstd and csize 40 it is csize, 40.
  EXPECT_EQ(m->files[0].stored_len(), 10u);
  EXPECT_EQ(m->files[1].stored_len(), 40u);
  EXPECT_EQ(m->delete_, std::vector<std::string>{"old/gone.txt"});
  ASSERT_TRUE(m->bundle);
  EXPECT_EQ(*m->bundle, (tvcore::Bundle{"objects-v1", 50, {{"https://cdn.example/c0", kHashA, 50}}}));
}

// The positional form lists the values in key order (schema, channel, version, created, client,
// files, delete, bundle) and must read the same as the object form.
TEST(Manifest, ArrayFormAndDefaults) {
  const ordered_json doc = base_manifest();
  ordered_json as_array = ordered_json::array();
  for (const auto& [key, value] : doc.items()) as_array.push_back(value);
  auto from_array = parse(as_array);
  ASSERT_TRUE(from_array) << from_array.error().to_string();
  EXPECT_EQ(*from_array, *parse(doc));

  ordered_json bare = base_manifest();
  bare.erase("delete");
  bare.erase("bundle");
  bare["client"] = {{"exe", "game"}};
  auto m = parse(bare);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(m->delete_.empty());
  EXPECT_FALSE(m->bundle);
  // With only exe given, args default to empty and workingDir to ".".
  EXPECT_EQ(m->client, (tvcore::ClientInfo{"game", {}, "."}));
}

// An empty error string means the edit must be accepted. Cases that combine faults pin which check
// fires first: schema, then version, channel, client paths, each file entry, deletes, and the
// channel match last.
TEST(Manifest, Checks) {
  using Edit = std::function<void(ordered_json&)>;
  struct Case {
    std::string name;
    Edit edit;
    std::string error;  // the display text; empty: accepted
  };
  // The returned reference points into m, so assignments land in the edited document.
  auto file = [](ordered_json& m, std::size_t i) -> ordered_json& { return m["files"][i]; };
  const Case cases[] = {
      {"bundle null", [](ordered_json& m) { m["bundle"] = nullptr; }, ""},
      {"bundle not checked",
       [](ordered_json& m) {
         // A bundle with size 0 and no chunks passes, because the bundle's contents are not
         // checked.
         m["bundle"] = {{"format", "x"}, {"size", 0}, {"chunks", ordered_json::array()}};
       },
       ""},
      {"files empty", [](ordered_json& m) { m["files"] = ordered_json::array(); }, ""},
      {"working dir dot", [](ordered_json& m) { m["client"]["workingDir"] = "."; }, ""},
      {"compressed as object",
       [&](ordered_json& m) {
         // An object keyed "zstd" is accepted in place of the string form.
         file(m, 1)["compressed"] = {{"zstd", nullptr}};
       },
       ""},
      {"compressed and csize null",
       [&](ordered_json& m) {
         file(m, 1)["compressed"] = nullptr;
         file(m, 1)["csize"] = nullptr;
       },
       ""},
      {"non-ASCII case is not folded",
       [&](ordered_json& m) {
         // Only ASCII letters are folded when comparing paths, so "Ä" and "ä" do not collide.
         file(m, 0)["path"] = "Ä.txt";
         file(m, 1)["path"] = "ä.txt";
       },
       ""},
      {"sizes, urls and version form are not checked",
       [&](ordered_json& m) {
         m["version"] = "not semver";
         file(m, 0)["size"] = 0;
         file(m, 0)["url"] = "not a url";
       },
       ""},

      {"schema 2 wins over everything else",
       [](ordered_json& m) {
         // Four faults at once, but the error names only the schema.
         m["schema"] = 2;
         m["version"] = " ";
         m["channel"] = "";
         m["files"][0]["path"] = "/abs";
       },
       "invalid manifest: unsupported schema 2"},
      {"blank version", [](ordered_json& m) { m["version"] = "   "; }, "invalid manifest: empty version"},
      {"Unicode blank version", [](ordered_json& m) { m["version"] = "\u00a0\u3000"; },
       "invalid manifest: empty version"},
      {"version before channel",
       [](ordered_json& m) {
         // Both fields are empty and version is reported, so version is checked before channel.
         m["version"] = "";
         m["channel"] = "";
       },
       "invalid manifest: empty version"},
      {"blank channel", [](ordered_json& m) { m["channel"] = " \t"; }, "invalid manifest: empty channel"},
      {"bad exe", [](ordered_json& m) { m["client"]["exe"] = "../game.exe"; },
       "invalid manifest: unsafe path ../game.exe: bad component"},
      {"exe before working dir",
       [](ordered_json& m) {
         // Both client paths are bad. The empty exe fails on length before workingDir is looked
         // at.
         m["client"]["exe"] = "";
         m["client"]["workingDir"] = "./";
       },
       "invalid manifest: unsafe path : length"},
      {"working dir dot slash", [](ordered_json& m) { m["client"]["workingDir"] = "./"; },
       "invalid manifest: unsafe path ./: bad component"},
      {"bad file path", [&](ordered_json& m) { file(m, 1)["path"] = "a\\b"; },
       "invalid manifest: unsafe path a\\b: forbidden character"},
      {"duplicate in ASCII case",
       [&](ordered_json& m) {
         // The two paths are equal after ASCII case folding. The error names the later entry's
         // spelling.
         file(m, 0)["path"] = "Data/A.txt";
         file(m, 1)["path"] = "data/a.txt";
       },
       "invalid manifest: duplicate path data/a.txt"},
      {"duplicate apart, out of order",
       [&](ordered_json& m) {
         // The colliding entries end up first and third, with data/A.txt between them. Duplicates
         // are therefore found even when they are not neighbours.
         file(m, 0)["path"] = "b.txt";
         ordered_json third = file(m, 0);
         third["path"] = "B.TXT";
         m["files"].push_back(third);
       },
       "invalid manifest: duplicate path B.TXT"},
      {"upper-case sha256", [&](ordered_json& m) { file(m, 0)["sha256"] = std::string(64, 'A'); },
       "invalid manifest: bad sha256 for bin/game.exe"},
      {"sha256 of 63", [&](ordered_json& m) { file(m, 0)["sha256"] = std::string(63, 'a'); },
       "invalid manifest: bad sha256 for bin/game.exe"},
      {"sha256 of 65", [&](ordered_json& m) { file(m, 0)["sha256"] = std::string(65, 'a'); },
       "invalid manifest: bad sha256 for bin/game.exe"},
      {"sha256 not hex", [&](ordered_json& m) { file(m, 0)["sha256"] = std::string(63, 'a') + "g"; },
       "invalid manifest: bad sha256 for bin/game.exe"},
      {"blank url", [&](ordered_json& m) { file(m, 1)["url"] = " \n"; }, "invalid manifest: empty url for data/A.txt"},
      {"zstd without csize", [&](ordered_json& m) { file(m, 1).erase("csize"); },
       "invalid manifest: compressed/csize mismatch for data/A.txt"},
      {"csize without compressed", [&](ordered_json& m) { file(m, 1).erase("compressed"); },
       "invalid manifest: compressed/csize mismatch for data/A.txt"},
      {"each entry checked whole before the next",
       [&](ordered_json& m) {
         // Entry 0 has a bad digest and entry 1 a reserved name. The digest error wins, so each
         // entry is checked in full before the next one starts.
         file(m, 0)["sha256"] = "bad";
         file(m, 1)["path"] = "con";
       },
       "invalid manifest: bad sha256 for bin/game.exe"},
      {"bad delete path",
       [](ordered_json& m) {
         // Delete paths go through the same path rule, so the reserved directory is refused here
         // as well.
         m["delete"] = {"ok.txt", ".update/index.json"};
       },
       "invalid manifest: unsafe path .update/index.json: reserved directory"},
      {"listed and deleted",
       [&](ordered_json& m) {
         // The listed path and the delete differ only in ASCII case. The error quotes the delete's
         // spelling.
         file(m, 1)["path"] = "data/A.txt";
         m["delete"] = {"DATA/a.txt"};
       },
       "invalid manifest: path DATA/a.txt is both listed and deleted"},
      {"listed and deleted, out of order",
       [&](ordered_json& m) {
         // After the swap the executable is the second entry, and its clash with the delete is
         // still found.
         std::swap(file(m, 0), file(m, 1));
         m["delete"] = {"BIN/game.exe"};
       },
       "invalid manifest: path BIN/game.exe is both listed and deleted"},
      {"files before delete",
       [&](ordered_json& m) {
         // A zstd entry with a null csize fails before the absolute delete path "/x" is reached.
         file(m, 1)["csize"] = nullptr;
         m["delete"] = {"/x"};
       },
       "invalid manifest: compressed/csize mismatch for data/A.txt"},
      {"other channel", [](ordered_json& m) { m["channel"] = "test"; },
       "invalid manifest: manifest is for channel test, expected live"},
      {"channel compared exactly", [](ordered_json& m) { m["channel"] = " live"; },
       "invalid manifest: manifest is for channel  live, expected live"},
      {"channel check comes last",
       [&](ordered_json& m) {
         // A path fault outranks the channel mismatch, because the channel is compared only after
         // every other check.
         m["channel"] = "test";
         file(m, 0)["path"] = "a/";
       },
       "invalid manifest: unsafe path a/: bad component"},
  };
  for (const auto& c : cases) {
    ordered_json doc = base_manifest();
    c.edit(doc);
    // Each case parses its own fresh copy, so no edit carries over into the next case.
    auto got = parse(doc);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().to_string();
    } else {
      // ASSERT stops the whole test at the first case that is wrongly accepted, because
      // got.error() below would need a failed result.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind(), tvcore::ErrorKind::InvalidManifest) << c.name;
      EXPECT_EQ(got.error().to_string(), c.error) << c.name;
    }
  }
}

// Faults of type or shape come from the JSON reading itself, not from the checks. Their text
// carries the "parse: " prefix and names the offending field or value.
TEST(Manifest, ReadFailures) {
  using Edit = std::function<void(ordered_json&)>;
  struct Case {
    std::string name;
    Edit edit;
    std::string must_mention;  // a word the reader's message must hold
  };
  // The gzip edit appears twice so that one message is shown to name both the refused value and
  // the accepted one, zstd.
  const Case cases[] = {
      {"delete null", [](ordered_json& m) { m["delete"] = nullptr; }, "delete"},
      {"compressed gzip", [](ordered_json& m) { m["files"][1]["compressed"] = "gzip"; }, "gzip"},
      {"gzip names zstd", [](ordered_json& m) { m["files"][1]["compressed"] = "gzip"; }, "zstd"},
      {"missing files", [](ordered_json& m) { m.erase("files"); }, "files"},
      {"client without exe", [](ordered_json& m) { m["client"].erase("exe"); }, "exe"},
      {"args null", [](ordered_json& m) { m["client"]["args"] = nullptr; }, "args"},
      {"workingDir null", [](ordered_json& m) { m["client"]["workingDir"] = nullptr; }, "workingDir"},
      {"schema beyond 32 bits", [](ordered_json& m) { m["schema"] = 4294967297ull; }, "schema"},
      {"size negative", [](ordered_json& m) { m["files"][0]["size"] = -1; }, "size"},
      {"size fraction", [](ordered_json& m) { m["files"][0]["size"] = 1.5; }, "size"},
      {"chunk without size", [](ordered_json& m) { m["bundle"]["chunks"][0].erase("size"); }, "size"},
      {"channel null", [](ordered_json& m) { m["channel"] = nullptr; }, "channel"},
  };
  for (const auto& c : cases) {
    ordered_json doc = base_manifest();
    c.edit(doc);
    auto got = parse(doc);
    ASSERT_FALSE(got) << c.name;
    const std::string text = got.error().to_string();
    // The prefix sets these reading failures apart from the check failures in Checks, whose texts
    // have no "parse:".
    EXPECT_TRUE(text.starts_with("invalid manifest: parse: ")) << c.name << ": " << text;
    EXPECT_NE(text.find(c.must_mention), std::string::npos) << c.name << ": " << text;
  }

  // Text-level faults that an edited object cannot show.
  const std::string good = base_manifest().dump();
  // good.substr(1) drops the opening brace, so each spliced key lands in front of the real fields.
  // A duplicate key is refused even when it repeats the same value.
  const std::string bad[] = {
      // Leading zeros are no JSON number at any width, not even under a key that is skipped.
      R"({"extra":000000000000000000000001,)" + good.substr(1),
      good + " x",
      R"({"schema":1,"schema":1,)" + good.substr(1),
      R"({"bundle":null,)" + good.substr(1),  // "bundle" given twice, the first time null
      "",
  };
  for (const auto& text : bad) {
    // These go to read_both_ways as raw text, because dumping a parsed object would remove the
    // very faults under test.
    auto got = read_both_ways(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().to_string().starts_with("invalid manifest: parse: ")) << got.error().to_string();
  }
}
