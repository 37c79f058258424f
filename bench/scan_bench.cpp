// A scan of an unchanged installation whose index is current, beside a bare metadata walk of
// the same tree (`find DIR -type f -printf '%s %T@\n'`). With a current index the scan costs
// one metadata query per file plus reading and writing the index.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_util.hpp"
#include "hash.hpp"
#include "platform/invariant.hpp"
#include "tvcore/index.hpp"
#include "scan.hpp"

int main() {
  const int n = bench::small_inputs() ? 2'000 : 100'000;
  bench::TempDir dir("tv-scan-bench");
  tvcore::Manifest manifest;
  manifest.files.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "data/d%03d/file-%06d.dat", i / 100, i);
    const std::string content =
        "content of file " + std::to_string(i * 7919) + std::string(static_cast<std::size_t>(i % 200), 'x');
    const auto full = dir.path() / rel;
    if (i % 100 == 0) std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    tvcore::FileEntry e;
    e.path = rel;
    e.sha256 = tvcore::sha256_hex(content);
    e.size = content.size();
    e.url = "https://cdn.example.com/objects/" + e.sha256;
    manifest.files.push_back(std::move(e));
  }
  const tvcore::Cancel cancel;
  // The caller's copy of the manifest is made outside the timed part.
  std::vector<tvcore::Manifest> copies;
  auto scan = [&] {
    auto r = tvcore::scan_install(dir.path(), std::move(copies.back()), false, cancel, {});
    copies.pop_back();
    if (!r || !r->first.downloads.empty()) platform::invariant_failed("scan failed or found changes");
  };

  for (int i = 0; i < 4; ++i) copies.push_back(tvcore::clone_manifest(manifest));
  const double t_first = bench::best_seconds(1, scan);  // hashes every file and writes the index
  const double t_scan = bench::best_seconds(3, scan);
  const std::string walk = "find " + bench::quoted(dir.path()) + " -type f -printf '%s %T@\\n' > /dev/null";
  const double t_find = bench::best_seconds(3, [&] { bench::run_shell(walk); });

  // Where the scan's time goes: the index's two trips to disk.
  tvcore::LocalIndex index;
  const double t_load = bench::best_seconds(3, [&] { index = tvcore::load_local_index(dir.path()); });
  const double t_save = bench::best_seconds(3, [&] {
    if (!tvcore::save_local_index(dir.path(), index)) platform::invariant_failed("the index was not saved");
  });

  std::printf("files: %d\n", n);
  std::printf("first scan (hashes all, writes index): %8.1f ms\n", t_first * 1e3);
  std::printf("scan with current index:               %8.1f ms\n", t_scan * 1e3);
  std::printf("  of which load_local_index:           %8.1f ms\n", t_load * 1e3);
  std::printf("  of which save_local_index:           %8.1f ms\n", t_save * 1e3);
  std::printf("find -type f -printf (metadata walk):  %8.1f ms\n", t_find * 1e3);
  std::printf("ratio scan/find: %.2f (target <= 2.00)\n", t_scan / t_find);
  return 0;
}
