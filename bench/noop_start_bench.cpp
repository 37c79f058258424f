// The no-op start of a large installation as a whole process: read the manifest from a file,
// parse and check it, scan the install folder against its current index, end. Beside it, a bare
// metadata walk of the same tree (`find DIR -type f -printf '%s %T@\n'`). Both run as child
// processes, interleaved, and the medians of their CPU time (user + system) and wall time are
// compared. TOLVAREN_BENCH_SMALL=1 uses a small tree and few rounds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "hash.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/paths.hpp"
#include "scan.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The child's side: what a launch does before it can say that nothing needs to change.
int noop_start(const char* manifest_file, const char* install_dir) {
  std::string bytes;
  {
    // One read of the whole file, as the signed fetch hands the engine its bytes in one piece.
    const int fd = open(manifest_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 3;
    bytes.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return 3;
    close(fd);
  }
  auto manifest =
      tvcore::parse_manifest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "live");
  if (!manifest) {
    std::fprintf(stderr, "noop_start_bench: %s\n", manifest.error().to_string().c_str());
    return 4;
  }
  const tvcore::Cancel cancel;
  auto scanned = tvcore::scan_install(tvcore::path_from_utf8(install_dir), std::move(*manifest), false, cancel, {});
  if (!scanned) {
    std::fprintf(stderr, "noop_start_bench: %s\n", scanned.error().to_string().c_str());
    return 5;
  }
  return scanned->first.downloads.empty() ? 0 : 6;
}

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  bool ok = false;
};

Run spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  Run run;
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string find_program() {
  for (const char* p : {"/usr/bin/find", "/bin/find"})
    if (access(p, X_OK) == 0) return p;
  return "find";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--noop-start") == 0) return noop_start(argv[2], argv[3]);

  const bool small = bench::small_inputs();
  const int n = small ? 2'000 : 100'000;
  const int rounds = small ? 3 : 9;
  bench::TempDir dir("tv-noop-start-bench");
  const fs::path game = dir.path() / "game";

  // 100 files a folder, paths and sizes of a game's data files, a manifest entry for each.
  std::string manifest = R"({"schema": 1, "channel": "live", "version": "1.0.0", "created": "2026-01-01T00:00:00Z",)"
                         R"( "client": {"exe": "data/d000/file-000000.dat", "args": []}, "files": [)";
  manifest.reserve(static_cast<std::size_t>(n) * 220);
  for (int i = 0; i < n; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "data/d%03d/file-%06d.dat", i / 100, i);
    const std::string content =
        "content of file " + std::to_string(i * 7919) + std::string(static_cast<std::size_t>(i % 200), 'x');
    const fs::path full = game / rel;
    if (i % 100 == 0) fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    const std::string sha = tvcore::sha256_hex(content);
    manifest += i ? ",\n" : "\n";
    manifest += R"({"path": ")" + std::string(rel) + R"(", "sha256": ")" + sha + R"(", "size": )" +
                std::to_string(content.size()) + R"(, "url": "https://cdn.example.com/objects/)" + sha + R"("})";
  }
  manifest += "\n]}";
  const fs::path manifest_file = dir.path() / "manifest.json";
  std::ofstream(manifest_file, std::ios::binary) << manifest;

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> ours = {self, "--noop-start", manifest_file.string(), game.string()};
  const std::vector<std::string> walk = {find_program(), game.string(), "-type", "f", "-printf", "%s %T@\\n"};

  // The first start hashes every file and writes the index; the ones after it have nothing to do.
  if (!spawn(ours).ok) {
    std::fprintf(stderr, "noop_start_bench: the first start failed\n");
    return 1;
  }
  std::vector<double> our_wall, our_cpu, find_wall, find_cpu;
  for (int r = 0; r < rounds; ++r) {
    const Run a = spawn(ours);
    const Run b = spawn(walk);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "noop_start_bench: a run failed (ours %d, find %d)\n", a.ok, b.ok);
      return 1;
    }
    our_wall.push_back(a.wall);
    our_cpu.push_back(a.cpu);
    find_wall.push_back(b.wall);
    find_cpu.push_back(b.cpu);
  }

  const double ow = median(our_wall), oc = median(our_cpu), fw = median(find_wall), fc = median(find_cpu);
  std::printf("files: %d, manifest %.1f MB, medians of %d interleaved runs\n", n, manifest.size() / 1e6, rounds);
  std::printf("no-op start (manifest, scan, index): wall %7.1f ms, cpu %7.1f ms\n", ow * 1e3, oc * 1e3);
  std::printf("find -type f -printf '%%s %%T@':       wall %7.1f ms, cpu %7.1f ms\n", fw * 1e3, fc * 1e3);
  std::printf("ratio no-op start / find: wall %.2f, cpu %.2f (target <= 1.00)\n", ow / fw, oc / fc);
  return 0;
}
