// Hashing throughput of sha256_file on a large file in the page cache, beside
// `openssl dgst -sha256` on the same file. The scan and every finalize pay this cost.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "hash.hpp"
#include "platform/invariant.hpp"

int main() {
  const std::uint64_t size = bench::small_inputs() ? (64ull << 20) : (1ull << 30);
  bench::TempDir dir("tv-sha-bench");
  const auto file = dir.path() / "big.bin";
  {
    std::vector<char> block(1 << 20);
    std::mt19937_64 gen(42);
    for (auto& c : block) c = static_cast<char>(gen());
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t done = 0; done < size; done += block.size()) {
      block[0] = static_cast<char>(done >> 20);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const auto digest_file = dir.path() / "openssl.txt";
  const std::string openssl = "openssl dgst -sha256 -r " + bench::quoted(file) + " > " + bench::quoted(digest_file);
  if (!bench::run_shell(openssl)) {  // also warms the cache
    std::fprintf(stderr, "openssl dgst failed\n");
    return 1;
  }

  std::string ours;
  const double t_ours = bench::best_seconds(3, [&] {
    auto d = tvcore::sha256_file(file);
    if (!d || d->count != size) platform::invariant_failed("the file was not hashed whole");
    ours = d->hex;
  });
  const double t_openssl = bench::best_seconds(3, [&] { bench::run_shell(openssl); });
  std::string theirs;
  std::ifstream(digest_file) >> theirs;
  if (theirs != ours) {
    std::fprintf(stderr, "digests differ: %s vs %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("sha256_file    %8.0f MiB in %.3f s: %7.1f MiB/s\n", mib, t_ours, mib / t_ours);
  std::printf("openssl dgst   %8.0f MiB in %.3f s: %7.1f MiB/s (process start included)\n", mib, t_openssl,
              mib / t_openssl);
  std::printf("ratio sha256_file/openssl: %.2f (target >= 0.80)\n", t_openssl / t_ours);
  return 0;
}
