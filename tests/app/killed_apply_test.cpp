// Updates whose process ends in the middle of the apply, as a kill, a power cut or the end of
// the launcher ends it: the engine runs in a child program that ends itself just before its
// n-th change to the disk, for every n until the run goes through, with and without the bundle.
// After each end the next starts are the player's: first with the server not serving, then
// with it back. And a folder whose journal cannot be read, which the launcher must not call
// ready until an online check has repaired it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "command_fixture.hpp"
#include "file_times.hpp"
#include "tvcore/engine.hpp"
#include "tvcore/index.hpp"

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::random_bytes;
using testsupport::Release;
using testsupport::ReleaseSpec;
using testsupport::snapshot_tree;
using testsupport::text_bytes;
using testsupport::TreeFiles;
using testsupport::TreeNode;
using testsupport::TreeSnapshot;
using testsupport::utf8;
using testsupport::write_file;

namespace {

// Version 1, and version 2 that replaces two of its files, deletes one, drops one from its
// list (an orphan), turns the file "maps" into a folder with new folders in it, and puts one
// new object at two paths (copied to the first, moved to the second).
ReleaseSpec release_spec(int version, bool bundle) {
  ReleaseSpec spec;
  spec.version = version == 1 ? "1.0.0" : "2.0.0";
  spec.bundle = bundle;
  spec.compress = [](std::string_view path) { return path.starts_with("data/"); };
  if (version == 1) {
    spec.files = {{"bin/client.exe", random_bytes(30'000, 1)},
                  {"data/things.dat", text_bytes(20'000, 2)},
                  {"gone.txt", "an orphan once version 2 is in\n"},
                  {"maps", "a file that becomes a folder\n"},
                  {"old.txt", "deleted by version 2\n"},
                  {"readme.txt", "hello\n"}};
  } else {
    const std::string shared = random_bytes(12'000, 3);
    spec.files = {{"bin/client.exe", random_bytes(30'000, 4)},
                  {"data/things.dat", text_bytes(24'000, 5)},
                  {"maps/deep/cave.dat", shared},
                  {"maps/world.dat", random_bytes(20'000, 6)},
                  {"new/a.bin", shared},
                  {"readme.txt", "hello\n"}};
    spec.deletes = {"old.txt", "maps"};
  }
  return spec;
}

// Every entry of the game's tree by path: the content of a file, "/" for a folder.
std::map<std::string, std::string> shape(const TreeSnapshot& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, node] : tree) out[path] = node.type == TreeNode::Type::Dir ? "/" : node.content;
  return out;
}

std::map<std::string, std::string> shape(const TreeFiles& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : files) {
    out[path] = content;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      out[path.substr(0, slash)] = "/";
  }
  return out;
}

class KilledApply : public testsupport::CommandTest {
 public:
  std::string status_of(const Outcome& outcome) const { return outcome.value().value("status", ""); }
  std::string version_of(const Outcome& outcome) const {
    const auto version =
        outcome.value().at(outcome.value().contains("installedVersion") ? "installedVersion" : "version");
    return version.is_null() ? "" : version.get<std::string>();
  }

  // The manifest stops being served, as when the server is down, or is served again.
  void serve_manifest(const Release& release, bool serve) {
    if (serve) {
      server.put(release.manifest_path, release.manifest_json);
      server.put(release.manifest_path + ".sig", release.signature);
    } else {
      server.remove(release.manifest_path);
      server.remove(release.manifest_path + ".sig");
    }
  }

  // Installs `release` into the default channel's folder through the engine in this process.
  void install(const Release& release) {
    fs::remove_all(install_dir());
    auto done = tvcore::run_update(publisher.engine(install_dir()), *release.manifest, false, {}, diagnostics);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  // Requests that the server has had for the objects and chunks of `release`.
  std::size_t object_requests(const Release& release) const {
    std::set<std::string> paths(release.chunk_paths.begin(), release.chunk_paths.end());
    for (const auto& [file, object] : release.object_paths) paths.insert(object);
    std::size_t n = 0;
    for (const std::string& path : paths) n += server.request_count(path);
    return n;
  }

  void kill_at_every_step(bool bundle) {
    const Release v1 = publisher.publish(release_spec(1, bundle));
    const ReleaseSpec v2_spec = release_spec(2, bundle);
    const Release v2 = publisher.publish(v2_spec);
    ASSERT_TRUE(v1.manifest && v2.manifest);
    const fs::path manifest_file = root.path() / "manifest-2.json";
    write_file(manifest_file, v2.manifest_json);
    std::map<std::string, std::string> v2_with_orphan = shape(v2_spec.files);
    v2_with_orphan["gone.txt"] = "an orphan once version 2 is in\n";

    std::size_t step = 1;
    std::size_t ends_in_v1 = 0;
    std::size_t ends_in_v2 = 0;
    for (;; ++step) {
      SCOPED_TRACE("ended before change " + std::to_string(step) + (bundle ? ", bundle" : ", per file"));
      ASSERT_LT(step, 100u) << "the run never went through";
      install(v1);
      const TreeSnapshot v1_tree = snapshot_tree(install_dir(), {".update"});
      const std::size_t requests_before = object_requests(v2);

      testsupport::ChildProcess child(testsupport::test_program("update_child"),
                                      {utf8(install_dir()), utf8(manifest_file), "live", std::to_string(step)});
      const int status = child.wait();
      if (status == 0) break;
      ASSERT_EQ(status, tvcore::TestHooks::kEndedAtStep);
      // The child fetched the four new objects before its apply, through the bundle when there is one.
      const std::size_t fetched = object_requests(v2) - requests_before;
      EXPECT_EQ(fetched, bundle ? v2.chunk_paths.size() : 4u);

      // Offline: the installed version byte for byte, or version 2 once the run had written it.
      serve_manifest(v2, false);
      start();
      const Outcome info = call("get_info");
      const Outcome offline = call("check_update", R"({"repair":false})");
      ASSERT_TRUE(info.ok() && offline.ok()) << info.json << offline.json;
      EXPECT_EQ(status_of(offline), "offline");
      EXPECT_EQ(version_of(offline), version_of(info));
      if (version_of(info) == "1.0.0") {
        EXPECT_EQ(ends_in_v2, 0u) << "version 1 again after version 2 was in";
        ++ends_in_v1;
        EXPECT_EQ(snapshot_tree(install_dir(), {".update"}), v1_tree);
      } else {
        ASSERT_EQ(version_of(info), "2.0.0");
        ++ends_in_v2;
        // The orphan goes with the next run's clean-up.
        EXPECT_EQ(shape(snapshot_tree(install_dir(), {".update"})), v2_with_orphan);
      }
      EXPECT_FALSE(fs::exists(tvcore::apply_journal_path(install_dir())));
      // Nothing backed up is left behind (an end before the journal leaves the folder empty).
      for (const auto& [path, node] : snapshot_tree(install_dir() / ".update"))
        EXPECT_FALSE(path.starts_with("old/")) << path;

      // Online: version 2 byte for byte, from what the killed run had already fetched.
      serve_manifest(v2, true);
      start();
      const Outcome online = call("check_update", R"({"repair":false})");
      ASSERT_TRUE(online.ok()) << online.json;
      EXPECT_EQ(status_of(online), "ready");
      EXPECT_EQ(version_of(online), "2.0.0");
      EXPECT_EQ(shape(snapshot_tree(install_dir(), {".update"})), shape(v2_spec.files));
      EXPECT_EQ(object_requests(v2), requests_before + fetched);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(shape(snapshot_tree(install_dir(), {".update"})), shape(v2_spec.files));
    // Every change of the apply, and at least one end between the installed state and the
    // removal of the journal.
    EXPECT_GE(ends_in_v1, 15u);
    EXPECT_GE(ends_in_v2, 1u);
  }
};

TEST_F(KilledApply, EndedAtEachChangeOfAPerFileUpdate) { kill_at_every_step(false); }

TEST_F(KilledApply, EndedAtEachChangeOfABundleUpdate) { kill_at_every_step(true); }

// A journal that cannot be read says nothing of what the apply did: the launcher does not call
// the folder ready, offline or not, and does not play it; the next online check repairs it,
// hashing every file, since the index may describe files that are no longer there.
TEST_F(KilledApply, FolderWhoseJournalCannotBeReadIsRepairedOnline) {
  const ReleaseSpec spec = release_spec(1, false);
  const Release release = publisher.publish(spec);
  install(release);
  // Half of a journal, and a file with its indexed size and time but other bytes.
  write_file(tvcore::apply_journal_path(install_dir()), R"({"repair": false, "installedBefore": null, "actio)");
  const fs::path changed = install_dir() / "bin" / "client.exe";
  const auto mtime = testsupport::mtime_of(changed);
  write_file(changed, random_bytes(30'000, 99));
  testsupport::set_mtime(changed, mtime);
  const TreeSnapshot before = snapshot_tree(install_dir());

  serve_manifest(release, false);
  start();
  const Outcome info = call("get_info");
  ASSERT_TRUE(info.ok()) << info.json;
  EXPECT_TRUE(info.value().at("installedVersion").is_null());
  const Outcome offline = call("check_update", R"({"repair":false})");
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.code(), "network");
  const Outcome play = call("play");
  ASSERT_FALSE(play.ok());
  EXPECT_EQ(play.json, R"({"code":"not_installed","message":"o jogo ainda não foi instalado"})");
  EXPECT_EQ(snapshot_tree(install_dir()), before);

  serve_manifest(release, true);
  start();
  const Outcome online = call("check_update", R"({"repair":false})");
  ASSERT_TRUE(online.ok()) << online.json;
  EXPECT_EQ(online.json, R"({"status":"ready","version":"1.0.0","downloadedFiles":1,"deletedFiles":0,"message":null})");
  EXPECT_EQ(shape(snapshot_tree(install_dir(), {".update"})), shape(spec.files));
  EXPECT_FALSE(fs::exists(tvcore::apply_journal_path(install_dir())));
  EXPECT_EQ(version_of(call("get_info")), "1.0.0");
}

}  // namespace
