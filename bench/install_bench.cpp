// A first install of a whole game tree over loopback, object by object and through the bundle,
// against the same objects fetched by curl (4 transfers at a time) and decompressed by zstd.
// Prints wall times, throughput and the peak memory of each install; the same files at an
// eighth of their sizes show whether memory grows with the bytes installed.
//
// The content server runs in a child process that builds and holds the published tree, and
// every install runs in a child process of its own, so that each peak resident size is the
// install's alone. The server streams bodies in 1 MiB pieces (a plain GET server: neither the
// engine nor curl asks for ranges here), so that it keeps up with loopback speeds.
// TOLVAREN_BENCH_SMALL=1 uses a tree of a few MiB.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "publisher.hpp"
#include "signing.hpp"
#include "tvcore/http.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/update.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  std::size_t small_files, small_min, small_max;  // many small files
  std::size_t large_files, large_min, large_max;  // a few large ones
  std::uint64_t chunk_limit;
};

// About 1 GiB in about 2,000 files, or a few MiB in a few dozen.
Shape shape(bool small) {
  if (small) return {36, 8 << 10, 96 << 10, 4, 400 << 10, 700 << 10, 1 << 20};
  return {1900, 64 << 10, 512 << 10, 100, 4 << 20, 6 << 20, 64ull << 20};
}

// Half of the files are incompressible (.bin, stored as they are), half compress about four to
// one (.dat, stored as zstd streams).
testsupport::TreeFiles make_tree(const Shape& s) {
  std::mt19937_64 gen(20260101);
  std::vector<std::uint64_t> vocabulary(256);
  for (auto& w : vocabulary) w = gen();
  testsupport::TreeFiles files;
  auto add = [&](std::size_t i, std::size_t size) {
    const bool compressible = i % 2 == 1;
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      const std::uint64_t r = gen();
      const std::uint64_t word = compressible ? vocabulary[r & 0xff] : r;
      std::memcpy(bytes.data() + at, &word, 8);
    }
    files.emplace_back("dir" + std::to_string(i / 50) + "/file" + std::to_string(i) + (compressible ? ".dat" : ".bin"),
                       std::move(bytes));
  };
  std::size_t i = 0;
  for (std::size_t n = 0; n < s.small_files; ++n, ++i) add(i, s.small_min + gen() % (s.small_max - s.small_min));
  for (std::size_t n = 0; n < s.large_files; ++n, ++i) add(i, s.large_min + gen() % (s.large_max - s.large_min));
  return files;
}

void write_block(int fd, const std::string& text) {
  const std::uint64_t n = text.size();
  (void)!write(fd, &n, sizeof n);
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t w = write(fd, text.data() + at, text.size() - at);
    if (w <= 0) _exit(3);
    at += static_cast<std::size_t>(w);
  }
}

std::optional<std::string> read_block(int fd) {
  std::uint64_t n = 0;
  if (read(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return std::nullopt;
  std::string text(n, '\0');
  for (std::size_t at = 0; at < n;) {
    const ssize_t r = read(fd, text.data() + at, n - at);
    if (r <= 0) return std::nullopt;
    at += static_cast<std::size_t>(r);
  }
  return text;
}

struct Published {
  std::string per_file, bundle, part_per_file, part_bundle, half_bundle, thin_bundle, fine_bundle;  // manifests
  std::uint64_t tree_bytes = 0, part_bytes = 0, half_bytes = 0, thin_bytes = 0;
  std::size_t tree_files = 0, part_files = 0, half_files = 0;
};

// Starts the server process: it publishes the tree, without and with a bundle, and the same
// files cut to an eighth, sends the manifests, and serves until it is ended.
pid_t start_server(const Shape& s, Published& out) {
  int p[2];
  if (pipe(p) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Filled before the server starts and only read afterwards.
    auto bodies = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_tcp_nodelay(true);
    server.Get(".*", [bodies](const httplib::Request& req, httplib::Response& res) {
      const auto it = bodies->find(req.path);
      if (it == bodies->end()) {
        res.status = 404;
        return;
      }
      const std::string& body = it->second;
      res.set_content_provider(body.size(), "application/octet-stream",
                               [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, std::min<std::size_t>(length, 1 << 20));
                               });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) _exit(2);
    testsupport::TestSigner signer;
    testsupport::Publisher publisher(
        "http://127.0.0.1:" + std::to_string(port),
        [bodies](const std::string& path, std::string_view bytes) { (*bodies)[path] = std::string(bytes); }, signer);
    testsupport::ReleaseSpec spec;
    spec.files = make_tree(s);
    spec.compress = [](std::string_view path) { return path.ends_with(".dat"); };
    spec.chunk_limit = s.chunk_limit;
    std::uint64_t bytes = 0;
    for (const auto& f : spec.files) bytes += f.second.size();

    spec.version = "full";
    const std::string per_file = publisher.publish(spec).manifest_json;
    spec.bundle = true;
    spec.version = "full-bundle";
    const std::string bundle = publisher.publish(spec).manifest_json;

    // The same files at an eighth of their sizes: the manifest stays as large, the bytes shrink.
    testsupport::ReleaseSpec part = spec;
    std::uint64_t part_bytes = 0;
    for (auto& [path, content] : part.files) {
      content.resize(content.size() / 8);
      part_bytes += content.size();
    }
    // Half of the files, two kept and two left out in turn: a bundle half as large, of the same
    // kinds and sizes of objects.
    testsupport::ReleaseSpec half = spec;
    half.files.clear();
    for (std::size_t i = 0; i < spec.files.size(); ++i)
      if (i / 2 % 2 == 0) half.files.push_back(spec.files[i]);
    std::uint64_t half_bytes = 0;
    for (const auto& f : half.files) half_bytes += f.second.size();
    half.version = "half-bundle";
    const std::string half_bundle = publisher.publish(half).manifest_json;
    const std::size_t half_files = half.files.size();
    half.files.clear();
    // All the files at half their sizes: a bundle of half the bytes with as many files, so that
    // what grows with the files (manifest, index, plan) stays and only the chunk data halves.
    testsupport::ReleaseSpec thin = spec;
    std::uint64_t thin_bytes = 0;
    for (auto& [path, content] : thin.files) {
      content.resize(content.size() / 2);
      thin_bytes += content.size();
    }
    thin.version = "thin-bundle";
    const std::string thin_bundle = publisher.publish(thin).manifest_json;
    thin.files.clear();
    // The same objects in chunks of half the size: twice the chunks, and nothing else changes.
    testsupport::ReleaseSpec fine = spec;
    fine.chunk_limit = spec.chunk_limit / 2;
    fine.version = "fine-bundle";
    const std::string fine_bundle = publisher.publish(fine).manifest_json;
    fine.files.clear();

    part.version = "part-bundle";
    const std::string part_bundle = publisher.publish(part).manifest_json;
    part.bundle = false;
    part.version = "part";
    const std::string part_per_file = publisher.publish(part).manifest_json;
    const std::size_t files = spec.files.size(), part_files = part.files.size();
    spec.files.clear();
    spec.files.shrink_to_fit();
    part.files.clear();

    write_block(p[1], per_file);
    write_block(p[1], bundle);
    write_block(p[1], part_per_file);
    write_block(p[1], part_bundle);
    write_block(p[1], half_bundle);
    write_block(p[1], thin_bundle);
    write_block(p[1], fine_bundle);
    write_block(p[1], std::to_string(bytes) + " " + std::to_string(files) + " " + std::to_string(part_bytes) + " " +
                          std::to_string(part_files) + " " + std::to_string(half_bytes) + " " +
                          std::to_string(half_files) + " " + std::to_string(thin_bytes));
    close(p[1]);
    server.listen_after_bind();
    _exit(0);
  }
  close(p[1]);
  auto a = read_block(p[0]), b = read_block(p[0]), c = read_block(p[0]), d = read_block(p[0]), h = read_block(p[0]),
       t = read_block(p[0]), f = read_block(p[0]), e = read_block(p[0]);
  close(p[0]);
  if (!a || !b || !c || !d || !h || !t || !f || !e) {
    std::fprintf(stderr, "install_bench: the server process did not publish\n");
    std::exit(2);
  }
  out.per_file = *a;
  out.bundle = *b;
  out.part_per_file = *c;
  out.part_bundle = *d;
  out.half_bundle = *h;
  out.thin_bundle = *t;
  out.fine_bundle = *f;
  std::istringstream(*e) >> out.tree_bytes >> out.tree_files >> out.part_bytes >> out.part_files >> out.half_bytes >>
      out.half_files >> out.thin_bytes;
  return pid;
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

Measure wait_child(pid_t pid, Clock::time_point start) {
  int status = 0;
  rusage usage{};
  Measure m;
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// Installs `manifest_json` into an empty `dir` in a child process.
Measure engine_install(const std::string& manifest_json, const fs::path& dir) {
  fs::remove_all(dir);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    auto manifest = tvcore::parse_manifest(manifest_json, "live");
    if (!manifest) _exit(4);
    tvcore::Engine engine;
    engine.channel = "live";
    engine.channel_dir = dir;
    engine.user_agent = testsupport::kUserAgent;
    auto client = tvcore::HttpClient::create({.user_agent = engine.user_agent});
    if (!client) _exit(5);
    engine.http = std::move(*client);
    std::ostringstream diagnostics;
    auto summary = tvcore::run_update(engine, *manifest, false, {}, diagnostics);
    if (!summary) {
      std::fprintf(stderr, "install_bench: run failed: %s\n", summary.error().to_string().c_str());
      _exit(1);
    }
    _exit(summary->downloaded_files == manifest->files.size() ? 0 : 6);
  }
  Measure m = wait_child(pid, start);
  fs::remove_all(dir);
  return m;
}

Measure spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return {};
  return wait_child(pid, start);
}

struct Reference {
  Measure curl, zstd;
};

// curl fetches every object of the per-file manifest, 4 at a time; zstd then decodes the
// compressed ones.
Reference reference(const std::string& manifest_json, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto manifest = tvcore::parse_manifest(manifest_json, "live");
  if (!manifest) std::exit(2);
  std::ofstream config(dir / "curl.config");
  std::ofstream list(dir / "zstd.list");
  std::vector<std::string> seen;
  for (const auto& f : manifest->files) {
    const std::string name = f.sha256 + (f.compressed ? ".zst" : "");
    config << "url = \"" << f.url << "\"\noutput = \"" << (dir / "objects" / name).string() << "\"\n";
    if (f.compressed) list << (dir / "objects" / name).string() << "\n";
  }
  config.close();
  list.close();
  fs::create_directories(dir / "objects");
  Reference r;
  r.curl =
      spawn({"curl", "--silent", "--fail", "--parallel", "--parallel-max", "4", "-K", (dir / "curl.config").string()});
  r.zstd = spawn({"zstd", "-d", "-q", "-f", "--filelist", (dir / "zstd.list").string()});
  fs::remove_all(dir);
  return r;
}

double mb_per_s(std::uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

}  // namespace

int main() {
  const char* small_env = std::getenv("TOLVAREN_BENCH_SMALL");
  const bool small = small_env && std::string_view(small_env) == "1";
  const Shape s = shape(small);
  const int reps = small ? 1 : 2;

  Published pub;
  const pid_t server = start_server(s, pub);
  const fs::path work = fs::temp_directory_path() / ("tv-install-bench-" + std::to_string(getpid()));

  std::printf("tree: %llu bytes in %zu files (cut to an eighth: %llu bytes in %zu files)\n",
              static_cast<unsigned long long>(pub.tree_bytes), pub.tree_files,
              static_cast<unsigned long long>(pub.part_bytes), pub.part_files);

  auto best = [&](auto&& measure) {
    Measure m{};
    for (int i = 0; i < reps; ++i) {
      const Measure x = measure();
      if (!x.ok) return x;
      if (!m.ok || x.seconds < m.seconds) m = x;
    }
    return m;
  };

  Reference ref{};
  for (int i = 0; i < reps; ++i) {
    const Reference x = reference(pub.per_file, work / "reference");
    if (i == 0 || x.curl.seconds + x.zstd.seconds < ref.curl.seconds + ref.zstd.seconds) ref = x;
  }
  const double ref_s = ref.curl.seconds + ref.zstd.seconds;
  std::printf("reference (curl --parallel-max 4, then zstd -d): %.2f s (curl %.2f s, zstd %.2f s), %.0f MB/s%s\n",
              ref_s, ref.curl.seconds, ref.zstd.seconds, mb_per_s(pub.tree_bytes, ref_s),
              ref.curl.ok && ref.zstd.ok ? "" : " [FAILED]");

  int failures = 0;
  auto report = [&](const char* what, std::uint64_t bytes, const Measure& m, bool compare) {
    if (!m.ok) ++failures;
    std::printf("%-28s %.2f s, %.0f MB/s", what, m.seconds, mb_per_s(bytes, m.seconds));
    if (compare) std::printf(", %.2f of the reference's throughput", ref_s / m.seconds);
    std::printf(", peak RSS %.1f MiB%s\n", m.peak_kib / 1024.0, m.ok ? "" : " [FAILED]");
  };
  report("engine, per file:", pub.tree_bytes, best([&] { return engine_install(pub.per_file, work / "game"); }), true);
  report("engine, bundle:", pub.tree_bytes, best([&] { return engine_install(pub.bundle, work / "game"); }), true);
  report("engine, 1/8, per file:", pub.part_bytes, engine_install(pub.part_per_file, work / "game"), false);
  report("engine, 1/8, bundle:", pub.part_bytes, engine_install(pub.part_bundle, work / "game"), false);
  const Measure half = best([&] { return engine_install(pub.half_bundle, work / "game"); });
  const Measure thin = best([&] { return engine_install(pub.thin_bundle, work / "game"); });
  const Measure whole = best([&] { return engine_install(pub.bundle, work / "game"); });
  const Measure fine = best([&] { return engine_install(pub.fine_bundle, work / "game"); });
  report("engine, half, bundle:", pub.half_bytes, half, false);
  report("engine, half sizes, bundle:", pub.thin_bytes, thin, false);
  report("engine, bundle again:", pub.tree_bytes, whole, false);
  report("engine, half-size chunks:", pub.tree_bytes, fine, false);
  if (half.ok && whole.ok)
    std::printf("peak RSS of the bundle install as the bundle doubles: %.1f MiB -> %.1f MiB (%.2fx, target 1.00x)\n",
                half.peak_kib / 1024.0, whole.peak_kib / 1024.0, static_cast<double>(whole.peak_kib) / half.peak_kib);
  // Twice the bytes in as many files: what the chunk data itself holds.
  if (thin.ok && whole.ok)
    std::printf("peak RSS as the bundle's bytes double in as many files: %.1f MiB -> %.1f MiB (%.2fx)\n",
                thin.peak_kib / 1024.0, whole.peak_kib / 1024.0, static_cast<double>(whole.peak_kib) / thin.peak_kib);

  // The same objects in twice the chunks: what each chunk's download and extraction leaves.
  if (whole.ok && fine.ok)
    std::printf("peak RSS as the bundle doubles in chunks with the same objects: %.1f MiB -> %.1f MiB (%.2fx)\n",
                whole.peak_kib / 1024.0, fine.peak_kib / 1024.0, static_cast<double>(fine.peak_kib) / whole.peak_kib);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(work);
  return failures == 0 && ref.curl.ok && ref.zstd.ok ? 0 : 1;
}
