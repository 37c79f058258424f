// The launcher's self-update against the local content server and in real folders: the signed
// release document and its reading rules, the version comparison, the streamed download with its
// size limit, verification, the swap of the executables, the start of the successor, and the
// clean-up at the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "child_record.hpp"
#include "content_server.hpp"
#include "platform/environment.hpp"
#include "platform/error_text.hpp"
#include "publisher.hpp"
#include "signing.hpp"
#include "tree_snapshot.hpp"
#include "hash.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/selfupdate.hpp"
#include "tolvaren_version.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::read_text_file;
using testsupport::wait_for_record;
using testsupport::write_file;
using tvcore::ErrorKind;
using tvcore::LauncherRelease;
using tvcore::Phase;
using tvcore::ProgressEvent;

namespace {

// Produces deterministic bytes from a length and a seed: byte i is (i*131 + seed*7 + i/251) mod
// 256, so n=3 and seed 1 give 7, 138, 13. Different seeds give different contents, which lets a
// test tell a leftover file from a fresh download.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Sets mode 0755 on POSIX so the shell-script launchers that the apply tests write can be started
// as programs.
void write_executable(const fs::path& path, const std::string& content) {
  write_file(path, content);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// Each test gets its own content server, signer, temporary folder and engine. Every progress event
// passed to `record` is appended to `events`, so a test can check the whole progress sequence
// after a call returns.
class SelfUpdate : public ::testing::Test {
 protected:
  testsupport::ContentServer server;
  testsupport::TestSigner signer;
  testsupport::TempDir dir;
  // Members are initialised in declaration order, so this line must stay below `server`, `signer`
  // and `dir`, which the publisher and the engine read.
  tvcore::Engine engine = testsupport::Publisher(server, signer).engine(dir.path());
  std::vector<ProgressEvent> events;
  tvcore::ProgressCallback record = [this](ProgressEvent e) { events.push_back(e); };

  // The code under test derives the new and old names from the running executable's path. These
  // helpers spell out the names the tests expect.
  fs::path running() const { return dir.path() / "launcher.exe"; }
  fs::path new_exe() const { return dir.path() / "launcher.new.exe"; }
  fs::path old_exe() const { return dir.path() / "launcher.old.exe"; }

  // The signature covers the exact bytes served, so each case's document is signed as it stands,
  // including its white space.
  void publish_document(const std::string& document) {
    server.put("/launcher/latest.json", document);
    server.put("/launcher/latest.json.sig", signer.sign_base64(document));
  }

  // A release of `content` served at `path`.
  LauncherRelease serve_release(const std::string& content, const std::string& path = "/dl/launcher.exe") {
    server.put(path, content);
    return release_of(content, path);
  }
  // Builds release metadata without serving anything. The digest and size come from `content`, so
  // verification passes only when exactly those bytes arrive; the installer and minimum Windows
  // fields are empty.
  LauncherRelease release_of(const std::string& content, const std::string& path = "/dl/launcher.exe") const {
    return {"0.5.0", server.url(path), tvcore::sha256_hex(content), content.size(), std::nullopt, std::nullopt};
  }

  // Passes `running()` as the executable, so the download is written beside it as
  // launcher.new.exe.
  tvcore::Result<fs::path> download(const LauncherRelease& release) {
    return tvcore::download_launcher(engine.http_client(), release, running(), record, engine.stop);
  }
};

// 64 lower-case hex characters, the only length and case the reader accepts for a digest.
const std::string kDigest = std::string(32, 'a') + std::string(32, '7');
const std::string kValid = R"({"version":"0.5.0","url":"https://cdn.example/launcher.exe","sha256":")" + kDigest +
                           R"(","size":1234,"installer":"https://cdn.example/setup.exe","minWindows":"10.0.19041"})";

}  // namespace

// Each case is published with a fresh valid signature, so any failure comes from the reading and
// checking rules, not from the signature.
TEST_F(SelfUpdate, ReleaseDocumentReadingAndChecks) {
  const LauncherRelease full{"0.5.0", "https://cdn.example/launcher.exe", kDigest,
                             1234,    "https://cdn.example/setup.exe",    "10.0.19041"};
  LauncherRelease bare = full;
  bare.installer.reset();
  bare.min_windows.reset();
  // `size` is inserted raw, so passing "\"1234\"" puts a JSON string where a number belongs.
  auto doc = [](const std::string& version, const std::string& sha, const std::string& size) {
    return R"({"version":")" + version + R"(","url":"https://cdn.example/launcher.exe","sha256":")" + sha +
           R"(","size":)" + size + "}";
  };
  // An empty `error` means the document must read as `expected`. Otherwise it must fail with
  // exactly that text.
  struct Case {
    std::string name;
    std::string document;
    std::string error;  // empty: reads as `expected`
    LauncherRelease expected{};
  };
  // The texts show the order of checks: JSON shape and field types first, then the semver version,
  // then digest and size. "version before digest" has both bad and reports only the version. The
  // array form is positional, with six elements in field order.
  const Case cases[] = {
      {"all keys", kValid, "", full},
      {"white space around", " \r\n\t" + kValid + "\n ", "", full},
      {"extra keys", R"({"notes":{"x":[1,2]},)" + kValid.substr(1), "", full},
      {"optional keys absent", doc("0.5.0", kDigest, "1234"), "", bare},
      {"optional keys null", R"({"installer":null,"minWindows":null,)" + doc("0.5.0", kDigest, "1234").substr(1), "",
       bare},
      {"array form", R"(["0.5.0","https://cdn.example/launcher.exe",")" + kDigest + R"(",1234,null,null])", "", bare},
      {"array of five", R"(["0.5.0","https://cdn.example/launcher.exe",")" + kDigest + R"(",1234,null])",
       "latest.json: expected struct LauncherRelease with 6 elements, found 5"},
      {"array of seven", R"(["0.5.0","https://cdn.example/launcher.exe",")" + kDigest + R"(",1234,null,null,1])",
       "latest.json: expected struct LauncherRelease with 6 elements, found more"},
      {"not a record", R"("0.5.0")", "latest.json: expected struct LauncherRelease, found a string"},
      {"missing size", R"({"version":"0.5.0","url":"u","sha256":")" + kDigest + R"("})",
       R"(latest.json: missing field "size")"},
      {"key in another case", R"({"Version":"0.5.0",)" + kValid.substr(kValid.find("\"url\"")),
       R"(latest.json: missing field "version")"},
      {"duplicate key", R"({"version":"0.6.0",)" + kValid.substr(1), R"(latest.json: duplicate field "version")"},
      {"duplicate null key", R"({"installer":null,"installer":null,)" + kValid.substr(kValid.find("\"version\"")),
       R"(latest.json: duplicate field "installer")"},
      {"trailing characters", kValid + " x",
       "latest.json: invalid JSON: trailing characters at byte " + std::to_string(kValid.size() + 1)},
      {"size as text", doc("0.5.0", kDigest, "\"1234\""),
       "latest.json: expected a non-negative integer, found a string at size"},
      {"installer of another type", R"({"installer":5,)" + kValid.substr(1),
       "latest.json: expected a string, found an integer at installer"},
      {"version with v", doc("v0.5.0", kDigest, "1234"), "launcher version is not semver: v0.5.0"},
      {"version of two numbers", doc("0.5", kDigest, "1234"), "launcher version is not semver: 0.5"},
      {"version with a blank", doc("0.5.0 ", kDigest, "1234"), "launcher version is not semver: 0.5.0 "},
      {"version before digest", doc("0.5", "x", "0"), "launcher version is not semver: 0.5"},
      {"digest in upper case", doc("0.5.0", std::string(32, 'A') + std::string(32, '7'), "1234"),
       "launcher sha256/size malformed"},
      {"digest of 63", doc("0.5.0", kDigest.substr(1), "1234"), "launcher sha256/size malformed"},
      {"digest of 65", doc("0.5.0", kDigest + "a", "1234"), "launcher sha256/size malformed"},
      {"digest not hex", doc("0.5.0", "g" + kDigest.substr(1), "1234"), "launcher sha256/size malformed"},
      {"size 0", doc("0.5.0", kDigest, "0"), "launcher sha256/size malformed"},
  };
  for (const auto& c : cases) {
    publish_document(c.document);
    auto got = tvcore::fetch_launcher_release(engine);
    if (c.error.empty()) {
      // ASSERT ends the test at the first document that unexpectedly fails, and prints that case's
      // error.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
      EXPECT_EQ(*got, c.expected) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      // Every reading or check failure has the same kind and differs only in its text.
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidManifest) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

TEST_F(SelfUpdate, ReleaseDocumentMustBeSignedAndReachable) {
  // Only the signature is served, so the request for the document gets 404. The error names the
  // document's URL.
  server.put("/launcher/latest.json.sig", signer.sign_base64(kValid));
  auto missing = tvcore::fetch_launcher_release(engine);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Http);
  EXPECT_EQ(missing.error().text(), "404 Not Found for " + server.url("/launcher/latest.json"));

  server.put("/launcher/latest.json", kValid);
  // The signature is made over the document plus one space, so it does not match the bytes served.
  server.put("/launcher/latest.json.sig", signer.sign_base64(kValid + " "));
  auto forged = tvcore::fetch_launcher_release(engine);
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error().kind(), ErrorKind::BadSignature);

  // Changed last because it affects every later fetch in this test. A malformed base gives the
  // generic kind, not Http.
  engine.base_url = "not a url";
  auto bad_base = tvcore::fetch_launcher_release(engine);
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_EQ(bad_base.error().kind(), ErrorKind::Other);
}

// The versions around the launcher's own, whatever project(VERSION) says.
TEST(SelfUpdateVersion, NewerThanTheLauncher) {
  // The cases are built from the build's own version numbers, so they stay correct whatever
  // version the project declares.
  constexpr int major = TOLVAREN_VERSION_MAJOR, minor = TOLVAREN_VERSION_MINOR, patch = TOLVAREN_VERSION_PATCH;
  // With version 0.0.0 no lower version exists, and the `older` cases could not be built.
  static_assert(major + minor + patch > 0, "the cases need a version below the launcher's");
  const auto version = [](int a, int b, int c) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  };
  const std::string own = TOLVAREN_VERSION;
  const std::string next_patch = version(major, minor, patch + 1);
  const std::string next_minor = version(major, minor + 1, 0);
  // Steps down one place, filling the lower parts with 99: 1.2.3 gives 1.2.2, 1.2.0 gives 1.1.99,
  // and 1.0.0 gives 0.99.99. Each result sorts below the launcher's version.
  const std::string older = patch > 0   ? version(major, minor, patch - 1)
                            : minor > 0 ? version(major, minor - 1, 99)
                                        : version(major - 1, 99, 99);
  struct Case {
    std::string version;
    bool newer;
  };
  // Build metadata after "+" on the same version counts as newer. A pre-release of the same
  // version does not, while a pre-release of the next patch does. A "v" prefix, a two-part version
  // and the empty string all give false, not an error.
  const Case cases[] = {
      {own, false},
      {next_patch, true},
      {next_minor, true},
      {version(major + 1, 0, 0), true},
      {own + "+1", true},
      {own + "+build.7", true},
      {older, false},
      {older + "+zzz", false},
      {own + "-beta", false},
      {own + "-rc.1", false},
      {next_patch + "-rc.1", true},
      {"v" + next_minor, false},
      {std::to_string(major) + "." + std::to_string(minor + 1), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tvcore::is_newer_launcher(c.version), c.newer) << c.version;
}

TEST_F(SelfUpdate, DownloadStreamsIntoTheNewFileWithProgress) {
  const std::string content = bytes_of(600'000, 1);
  const LauncherRelease release = serve_release(content);
  // The file is compared whole afterwards, so a leftover longer than the download shows whether
  // the new file is truncated rather than overwritten in place.
  write_file(new_exe(), bytes_of(900'000, 2));  // a leftover, longer than the new one

  auto got = download(release);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, new_exe());
  EXPECT_EQ(read_text_file(new_exe()), content);
  // One request, sent with the client's User-Agent header.
  EXPECT_EQ(server.request_count("/dl/launcher.exe"), 1u);
  EXPECT_EQ(server.requests("/dl/launcher.exe")[0].header("User-Agent"), testsupport::kUserAgent);

  // 600,000 bytes are expected to arrive in several pieces, with at least two progress events.
  ASSERT_GE(events.size(), 2u);
  std::uint64_t last = 0;
  for (const ProgressEvent& e : events) {
    // Each event must equal one whose phase is Downloading and whose total is the release size.
    // Only `loaded` is copied from the event, and it must rise strictly and end at the full size.
    ProgressEvent expected;
    expected.phase = Phase::Downloading;
    expected.loaded = e.loaded;
    expected.total = content.size();
    EXPECT_EQ(e, expected);
    EXPECT_GT(e.loaded, last);
    last = e.loaded;
  }
  EXPECT_EQ(last, content.size());
}

TEST_F(SelfUpdate, DownloadStopsAtThePieceThatWouldPassTheSize) {
  const std::string content = bytes_of(1000, 3);
  // Pieces of exactly the release's size: the first is the whole release, the second is refused.
  // The pause keeps a busy machine from reading both pieces in one go.
  server.put("/dl/exact.exe", content + bytes_of(500, 4));
  // The 1500-byte body goes out in 1000-byte pieces with a pause between them.
  server.trickle("/dl/exact.exe", 1000, 150ms);
  // The first piece brings `loaded` to exactly 1000, the release size, and is kept. The second
  // would reach 2000 and is refused. The file then holds the right 1000 bytes, after one progress
  // event.
  auto exact = download(release_of(content, "/dl/exact.exe"));
  ASSERT_TRUE(exact.has_value()) << exact.error().to_string();
  EXPECT_EQ(read_text_file(new_exe()), content);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].loaded, 1000u);

  // A long body whose pieces do not end at the size: what was written is short of it.
  events.clear();
  // 1000 + 4 << 20 = 4,195,304 bytes, read in pieces that do not end at 1000. The piece that would
  // pass the size is dropped, so fewer than 1000 bytes are written and verification fails.
  server.put("/dl/long.exe", content + bytes_of(4 << 20, 5));
  auto long_body = download(release_of(content, "/dl/long.exe"));
  ASSERT_FALSE(long_body.has_value());
  EXPECT_EQ(long_body.error().kind(), ErrorKind::Integrity);
  // The error text is only the item name, and to_string adds the prefix.
  EXPECT_EQ(long_body.error().text(), "launcher");
  EXPECT_EQ(long_body.error().to_string(), "integrity check failed for launcher");
  EXPECT_FALSE(fs::exists(new_exe()));
  for (const ProgressEvent& e : events) EXPECT_LE(e.loaded, 1000u);
}

// The server completes a 150,000-byte body normally. The failure comes from verification, which
// deletes the file, and the last progress event shows what arrived.
TEST_F(SelfUpdate, DownloadOfAShortBodyFailsVerification) {
  const std::string content = bytes_of(200'000, 6);
  server.put("/dl/launcher.exe", content.substr(0, 150'000));
  auto got = download(release_of(content));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Integrity);
  EXPECT_EQ(got.error().text(), "launcher");
  EXPECT_FALSE(fs::exists(new_exe()));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().loaded, 150'000u);
}

TEST_F(SelfUpdate, DownloadCutOffLeavesThePartialFile) {
  const std::string content = bytes_of(200'000, 7);
  const LauncherRelease release = serve_release(content);
  // The connection ends after about 50,000 bytes. This gives an Http error after one request with
  // no retry. Unlike an integrity failure, the partial file stays.
  server.cut_short("/dl/launcher.exe", 50'000);
  auto got = download(release);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Http);
  EXPECT_EQ(server.request_count("/dl/launcher.exe"), 1u);
  ASSERT_TRUE(fs::exists(new_exe()));
  EXPECT_LE(fs::file_size(new_exe()), 50'000u);
}

TEST_F(SelfUpdate, DownloadErrorStatusEndsAfterOneRequest) {
  const LauncherRelease release = serve_release(bytes_of(1000, 8));
  // `before` is read in each round because the request count adds up across statuses. Each error
  // status must cost exactly one request and create no file.
  for (int status : {404, 500, 503}) {
    server.fail("/dl/launcher.exe", status, 1);
    const std::size_t before = server.request_count("/dl/launcher.exe");
    auto got = download(release);
    ASSERT_FALSE(got.has_value()) << status;
    EXPECT_EQ(got.error().kind(), ErrorKind::Http);
    EXPECT_EQ(server.request_count("/dl/launcher.exe"), before + 1) << status;
    EXPECT_FALSE(fs::exists(new_exe())) << status;
  }
  // Checks the error's wording: "<status line> for <url>", with "HTTP error: " added by to_string.
  // An error status produces no progress events.
  server.fail("/dl/launcher.exe", 404, 1);
  auto got = download(release);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "404 Not Found for " + server.url("/dl/launcher.exe"));
  EXPECT_EQ(got.error().to_string(), "HTTP error: 404 Not Found for " + server.url("/dl/launcher.exe"));
  EXPECT_TRUE(events.empty());
}

TEST_F(SelfUpdate, DownloadFailsBeforeAnyRequest) {
  LauncherRelease release = serve_release(bytes_of(1000, 9));

  // A root path is rejected with "exe has no parent" before the URL is looked at.
  auto no_parent = tvcore::download_launcher(engine.http_client(), release, fs::path("/"), record, engine.stop);
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().kind(), ErrorKind::Other);
  EXPECT_EQ(no_parent.error().text(), "exe has no parent");

  // A non-URL, a path with no scheme or host, and a scheme with an empty host all fail as manifest
  // errors. The final zero count shows no request went out for any of these four calls.
  for (const char* url : {"not a url", "/dl/launcher.exe", "http://"}) {
    release.url = url;
    auto got = download(release);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidManifest) << url;
    EXPECT_TRUE(got.error().text().starts_with("launcher url: ")) << got.error().text();
  }
  EXPECT_EQ(server.request_count("/dl/launcher.exe"), 0u);
}

TEST_F(SelfUpdate, DownloadIntoAMissingFolderFailsOnTheNewFile) {
  const LauncherRelease release = serve_release(bytes_of(1000, 10));
  const fs::path elsewhere = dir.path() / "missing" / "launcher.exe";
  // The folder does not exist, so opening launcher.new.exe beside the given executable fails. The
  // error carries that file's path.
  auto got = tvcore::download_launcher(engine.http_client(), release, elsewhere, record, engine.stop);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(got.error().path(), dir.path() / "missing" / "launcher.new.exe");
}

TEST_F(SelfUpdate, VerificationComparesDigestTextAndSize) {
  const std::string content = bytes_of(5000, 11);
  const LauncherRelease right = release_of(content);
  LauncherRelease upper = right;
  // Upper-casing the correct digest must fail, so the digest is compared as exact text, not
  // case-insensitively.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  LauncherRelease longer = right;
  longer.size += 1;
  LauncherRelease other = right;
  other.sha256 = tvcore::sha256_hex(content + "x");
  struct Case {
    const char* name;
    // References to the releases above, which outlive the loop.
    const LauncherRelease& release;
    bool ok;
  };
  const Case cases[] = {
      {"match", right, true}, {"upper-case digest", upper, false}, {"size", longer, false}, {"digest", other, false}};
  for (const auto& c : cases) {
    // Rewritten for every case because a failed verification deletes the file. `fs::exists` then
    // equals the expected result.
    write_file(new_exe(), content);
    auto got = tvcore::verify_launcher_download(new_exe(), c.release);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    EXPECT_EQ(fs::exists(new_exe()), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(got.error().kind(), ErrorKind::Integrity) << c.name;
      EXPECT_EQ(got.error().text(), "launcher") << c.name;
    }
  }
  // A file that cannot be read gives an IoPath error naming it, not an integrity failure.
  auto unreadable = tvcore::verify_launcher_download(dir.path() / "absent.exe", right);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(unreadable.error().path(), dir.path() / "absent.exe");
}

TEST_F(SelfUpdate, SwapMovesTheRunningExecutableAside) {
  write_file(running(), "old release");
  write_file(new_exe(), "new release");
  write_file(old_exe(), "leftover of an earlier update");
  // The running file moves to the old name, replacing any leftover there, and the new file takes
  // the running name.
  auto got = tvcore::swap_launcher_exe(running(), new_exe());
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(read_text_file(running()), "new release");
  EXPECT_EQ(read_text_file(old_exe()), "old release");
  EXPECT_FALSE(fs::exists(new_exe()));
}

TEST_F(SelfUpdate, SwapFailuresLeaveTheRunningName) {
  // The old name is taken by something the file delete cannot remove, so the first rename fails.
  write_file(running(), "old release");
  write_file(new_exe(), "new release");
  write_file(old_exe() / "held", "x");
  auto blocked = tvcore::swap_launcher_exe(running(), new_exe());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::IoPath);
  // The error names the file that could not be moved. Nothing else changed, and the folder is
  // removed so the next step starts without it.
  EXPECT_EQ(blocked.error().path(), running());
  EXPECT_EQ(read_text_file(running()), "old release");
  EXPECT_EQ(read_text_file(new_exe()), "new release");
  EXPECT_TRUE(fs::is_directory(old_exe()));
  fs::remove_all(old_exe());

  // The second rename fails: the running executable is put back under its name.
  auto vanished = tvcore::swap_launcher_exe(running(), dir.path() / "absent.exe");
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(vanished.error().path(), running());
  EXPECT_EQ(read_text_file(running()), "old release");
  EXPECT_FALSE(fs::exists(old_exe()));
  EXPECT_EQ(read_text_file(new_exe()), "new release");

  const fs::path nowhere = dir.path() / "missing" / "launcher.exe";
  // The running path's folder is missing. The error names that path, and the new file is left as
  // it was.
  auto missing = tvcore::swap_launcher_exe(nowhere, new_exe());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::IoPath);
  EXPECT_EQ(missing.error().path(), nowhere);
  EXPECT_EQ(read_text_file(new_exe()), "new release");
}

// A new executable that is not there yet (a scanner holds it) is waited for; when it never
// comes the previous launcher goes back, and an undo that fails too is reported as such.
// Before, one try of each was made and the undo's failure was dropped.
TEST_F(SelfUpdate, SwapRetriesTheMoveIntoTheNameAndItsUndo) {
  write_file(running(), "old release");
  std::vector<std::chrono::milliseconds> waits;
  // The callback is called between attempts with kSwapRetryDelay. The new file appears during the
  // second wait, so the third attempt succeeds after two waits.
  auto arrives = tvcore::swap_launcher_exe(running(), new_exe(), [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    if (waits.size() == 2) write_file(new_exe(), "new release");
  });
  ASSERT_TRUE(arrives.has_value()) << arrives.error().to_string();
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(2, tvcore::kSwapRetryDelay));
  EXPECT_EQ(read_text_file(running()), "new release");
  EXPECT_EQ(read_text_file(old_exe()), "old release");

  // The leftover is removed so the next swap starts clean. The running name now holds "new
  // release".
  fs::remove(old_exe());
  waits.clear();
  // The new file never comes. kSwapAttempts tries give kSwapAttempts − 1 waits, the undo succeeds
  // at once, and the error is the platform's text for a missing file.
  auto never = tvcore::swap_launcher_exe(running(), dir.path() / "absent.exe",
                                         [&](std::chrono::milliseconds d) { waits.push_back(d); });
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().path(), running());
#ifdef _WIN32
  // Built per platform so it matches the code that error_text formats for a missing file on each
  // system.
  const std::error_code missing(ERROR_FILE_NOT_FOUND, std::system_category());
#else
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
#endif
  EXPECT_EQ(never.error().text(), platform::error_text(missing));
  EXPECT_EQ(waits.size(), std::size_t(tvcore::kSwapAttempts - 1));
  EXPECT_EQ(read_text_file(running()), "new release");

  // Something takes the launcher's name while the undo waits, and no copy can go there.
  waits.clear();
  // At the last wait before the final move, a non-empty folder takes the running name. The move
  // fails, the undo cannot go back over the folder either, and both failures appear in one
  // message.
  auto undo_fails = tvcore::swap_launcher_exe(running(), dir.path() / "absent.exe", [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    if (waits.size() == std::size_t(tvcore::kSwapAttempts - 1)) write_file(running() / "in the way", "x");
  });
  ASSERT_FALSE(undo_fails.has_value());
  EXPECT_EQ(undo_fails.error().kind(), ErrorKind::IoPath);
  EXPECT_NE(undo_fails.error().text().find("; putting the previous launcher back from " +
                                           tvcore::path_display_text(old_exe()) + " failed too: "),
            std::string::npos)
      << undo_fails.error().text();
  // The previous launcher is still under the old name.
  EXPECT_EQ(read_text_file(old_exe()), "new release");
}

// A check that starts while the start-up clean-up still waits for the old executable downloads
// "launcher.new.exe"; the clean-up must not delete it afterwards.
TEST_F(SelfUpdate, CleanupLeavesANewExecutableThatADownloadOfThisProcessMade) {
  const std::string content = bytes_of(1000, 3);
  const LauncherRelease release = serve_release(content);
  // While the old name is taken, the clean-up keeps waiting and calls this callback at each wait.
  write_file(old_exe() / "held", "x");  // the previous launcher still ends
  tvcore::cleanup_after_update(dir.path(), [&](std::chrono::milliseconds) {
    // Downloads only during the first wait. An ASSERT in this lambda returns from the lambda
    // alone, not from the test.
    if (!fs::exists(new_exe())) {
      ASSERT_TRUE(download(release).has_value());
    }
  });
  // The clean-up has given up on the old name by now, and the file downloaded during its wait
  // keeps its content.
  EXPECT_EQ(read_text_file(new_exe()), content);
}

class SelfUpdateApply : public SelfUpdate {
 protected:
  int exits = 0;
  // The second argument is called when an update asks the process to exit, and `exits` counts
  // those calls.
  tvcore::LauncherHost host{record, [this] { ++exits; }};
  const std::string old_release = "#!/bin/sh\necho old release\n";

  // Each apply test starts with a runnable old launcher under the running name.
  void SetUp() override { write_executable(running(), old_release); }

  // A successor that writes its arguments and working folder to `args.txt` beside it.
  // A program that writes its arguments and working folder to args.txt beside itself.
  std::string successor() const {
#ifdef _WIN32
    // On Windows the successor is a copy of the echo_args helper beside the test binary.
    return read_text_file(platform::current_exe_path().value().parent_path() / "echo_args.exe");
#else
    const std::string out = (dir.path() / "args.txt").string();
    // Writes the argument count, each argument and the physical working folder to a temporary
    // file, then renames it. A reader waiting for args.txt never sees it half written.
    return "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd -P; } > '" + out + ".tmp' && mv '" +
           out + ".tmp' '" + out + "'\n";
#endif
  }
};

TEST_F(SelfUpdateApply, StartsTheSuccessorWithThePostUpdateFlagAndRequestsTheExit) {
  const std::string content = successor();
  const LauncherRelease release = serve_release(content);
  write_file(old_exe(), "leftover");

  // Downloads, verifies, swaps, starts the successor and asks for the exit once.
  auto got = tvcore::apply_launcher_update(engine, host, release, running());
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(exits, 1);
  // Canonical, because `pwd -P` prints the folder with links resolved. The u8string is copied byte
  // for byte into a std::string.
  const std::u8string here = fs::canonical(fs::current_path()).u8string();
  EXPECT_EQ(wait_for_record(dir.path() / "args.txt"),
            "1\n--post-update\n" + std::string(here.begin(), here.end()) + "\n");
  EXPECT_EQ(read_text_file(running()), content);
  EXPECT_EQ(read_text_file(old_exe()), old_release);
  EXPECT_FALSE(fs::exists(new_exe()));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().loaded, content.size());
}

TEST_F(SelfUpdateApply, FailedStartKeepsTheSwap) {
  // Text that is neither a binary nor a script, so the swap succeeds but starting it fails.
  const std::string content = "neither a program nor a script\n";
  const LauncherRelease release = serve_release(content);
  auto got = tvcore::apply_launcher_update(engine, host, release, running());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Io);
  // No exit is requested, and the swap is not undone: the running name holds the new content and
  // the old name holds the previous launcher.
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(read_text_file(running()), content);
  EXPECT_EQ(read_text_file(old_exe()), old_release);
}

TEST_F(SelfUpdateApply, FailedDownloadChangesNothing) {
  LauncherRelease release = serve_release(successor());
  server.fail("/dl/launcher.exe", 404, 1);
  auto got = tvcore::apply_launcher_update(engine, host, release, running());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Http);
  EXPECT_EQ(server.request_count("/dl/launcher.exe"), 1u);

  // The second download gets the body, but it no longer matches the size, so verification fails.
  release.size += 1;  // verification fails
  auto mismatch = tvcore::apply_launcher_update(engine, host, release, running());
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), ErrorKind::Integrity);

  // Neither failure ran the successor or touched the running file, and no old or new file remains.
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(read_text_file(running()), old_release);
  EXPECT_FALSE(fs::exists(old_exe()));
  EXPECT_FALSE(fs::exists(new_exe()));
  EXPECT_FALSE(fs::exists(dir.path() / "args.txt"));
}

TEST(SelfUpdateCleanup, RemovesWhatAnUpdateLeftBehind) {
  enum class Old { None, File, Held, HeldUntilThirdWait };
  struct Case {
    const char* name;
    Old old;
    bool new_file;
    // Up to 20 × 250 ms = 5 s in the "held for good" case before the clean-up gives up.
    std::size_t waits;  // sleeps of 250 ms
  };
  const Case cases[] = {
      {"nothing there", Old::None, false, 0},
      {"only the new file", Old::None, true, 0},
      {"both files", Old::File, true, 0},
      {"old held for good", Old::Held, true, 20},
      {"old released while waiting", Old::HeldUntilThirdWait, false, 3},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so no case sees another's files.
    testsupport::TempDir dir;
    const fs::path old = dir.path() / "launcher.old.exe";
    const fs::path fresh = dir.path() / "launcher.new.exe";
    // A folder with something in it stands in for an executable whose process still runs: the
    // file delete cannot remove it, whatever the user's rights.
    if (c.old == Old::File) write_file(old, "old");
    // A non-empty folder under the old name cannot be removed by the file delete, so the clean-up
    // must wait for it.
    if (c.old == Old::Held || c.old == Old::HeldUntilThirdWait) write_file(old / "held", "x");
    if (c.new_file) write_file(fresh, "new");
    write_file(dir.path() / "launcher.exe", "running");

    std::vector<std::chrono::milliseconds> waits;
    tvcore::cleanup_after_update(dir.path(), [&](std::chrono::milliseconds d) {
      waits.push_back(d);
      // Removing the inner file leaves an empty folder. The next attempt can remove it, so waiting
      // stops after three sleeps.
      if (c.old == Old::HeldUntilThirdWait && waits.size() == 3) fs::remove(old / "held");
    });
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(c.waits, 250ms)) << c.name;
    // The old name survives only when it stays held. The new file is always removed, and the
    // running executable is never touched.
    EXPECT_EQ(fs::exists(old), c.old == Old::Held) << c.name;
    EXPECT_FALSE(fs::exists(fresh)) << c.name;
    EXPECT_EQ(read_text_file(dir.path() / "launcher.exe"), "running") << c.name;
  }
}

// With no folder given, the clean-up works beside the running test binary. No old file there means
// no waits, and a new file this process did not download is deleted.
TEST(SelfUpdateCleanup, WorksBesideTheRunningExecutable) {
  const auto exe = platform::current_exe_path();
  ASSERT_TRUE(exe.has_value());
  const fs::path fresh = exe->parent_path() / "launcher.new.exe";
  ASSERT_FALSE(fs::exists(exe->parent_path() / "launcher.old.exe"));
  write_file(fresh, "new");
  tvcore::cleanup_after_update();
  EXPECT_FALSE(fs::exists(fresh));
}
