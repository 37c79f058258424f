// download_object of many large objects from a loopback server, four at a time, beside
// `curl --parallel --parallel-max 4` fetching the same URLs to files, and the peak memory of
// the downloads (VmHWM), which must not grow with the size of the objects.
//
// The server is cpp-httplib in this process. Its objects are generated on the fly from a 1 MiB
// pattern (object k is the pattern rotated by k * 4099 bytes), so that it holds no object in
// memory and does not blur the memory figure; it streams faster than either client reads.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "download.hpp"
#include "hash.hpp"
#include "platform/invariant.hpp"
#include "tvcore/http.hpp"
#include "tvcore/url.hpp"
#include "tvcore/version.hpp"

namespace {

constexpr std::size_t kPattern = 1 << 20;

class ObjectServer {
 public:
  ObjectServer() : pattern_(2 * kPattern) {
    std::mt19937_64 gen(7);
    for (std::size_t i = 0; i < kPattern; ++i) pattern_[i] = static_cast<char>(gen());
    std::copy(pattern_.begin(), pattern_.begin() + kPattern, pattern_.begin() + kPattern);
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // "/o/{size}/{k}"
    server_.Get(R"(/o/(\d+)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoull(req.matches[1]);
      const std::size_t shift = std::stoull(req.matches[2]) * 4099 % kPattern;
      res.set_content_provider(size, "application/octet-stream",
                               [this, shift](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const char* from = pattern_.data() + (offset + shift) % kPattern;
                                 return sink.write(from, std::min(length, kPattern));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ObjectServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(std::size_t size, std::size_t k) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/o/" + std::to_string(size) + "/" + std::to_string(k);
  }
  std::string sha256(std::size_t size, std::size_t k) const {
    tvcore::Sha256 h;
    const std::size_t shift = k * 4099 % kPattern;
    for (std::size_t off = 0; off < size; off += kPattern) {
      const std::size_t n = std::min(kPattern, size - off);
      h.update(std::string_view(pattern_.data() + (off + shift) % kPattern, n));
    }
    return tvcore::hex_lower(h.finish());
  }

 private:
  std::vector<char> pattern_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

struct Job {
  tvcore::FileEntry entry;
  tvcore::Url url;
};

std::vector<Job> make_jobs(const ObjectServer& server, std::size_t count, std::size_t size) {
  std::vector<Job> jobs;
  for (std::size_t k = 0; k < count; ++k) {
    tvcore::FileEntry e;
    e.path = "objects/" + std::to_string(k) + ".bin";
    e.size = size;
    e.sha256 = server.sha256(size, k);
    e.url = server.url(size, k);
    jobs.push_back({e, tvcore::Url::parse(e.url).value()});
  }
  return jobs;
}

// Runs every job through download_object, four at a time, into a fresh store.
void download_all(const tvcore::HttpClient& client, const tvcore::RetryPolicy& policy, const std::vector<Job>& jobs) {
  bench::TempDir store("tv-dl-bench-store");
  tvcore::ProgressCounters counters;
  const tvcore::Cancel cancel;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
          auto r = tvcore::download_object(client, policy, jobs[i].entry, jobs[i].url, store.path(), counters, cancel);
          if (!r) {
            std::fprintf(stderr, "download failed: %s\n", r.error().to_string().c_str());
            failed = true;
          }
        }
      });
    }
  }
  if (failed || counters.files_done != jobs.size()) platform::invariant_failed("not every object was downloaded");
}

void curl_all(const std::vector<Job>& jobs) {
  bench::TempDir out("tv-dl-bench-curl");
  std::string command = "curl -s -f --no-progress-meter --parallel --parallel-max 4";
  for (std::size_t i = 0; i < jobs.size(); ++i)
    command += " -o " + bench::quoted(out.path() / std::to_string(i)) + " " + jobs[i].entry.url;
  if (!bench::run_shell(command)) platform::invariant_failed("curl failed");
}

// Peak resident memory of one download_all run, in KiB, and the resident size before it.
std::pair<std::uint64_t, std::uint64_t> peak_of(const tvcore::HttpClient& client, const tvcore::RetryPolicy& policy,
                                                const std::vector<Job>& jobs) {
  const std::uint64_t before = bench::proc_status_kib("VmRSS");
  if (!bench::reset_peak_memory()) return {before, 0};
  download_all(client, policy, jobs);
  return {before, bench::proc_status_kib("VmHWM")};
}

}  // namespace

int main() {
  const bool small = bench::small_inputs();
  const std::size_t count = small ? 16 : 64;
  const std::size_t size = small ? (1u << 20) : (16u << 20);
  const std::size_t big_count = 4;
  const std::size_t big_size = small ? (4u << 20) : (128u << 20);

  ObjectServer server;
  auto client = tvcore::HttpClient::create({.user_agent = "TolvarenLauncher/" + std::string(tvcore::kLauncherVersion)});
  if (!client) return 1;
  const tvcore::RetryPolicy policy{std::chrono::seconds(1), 4};
  const auto jobs = make_jobs(server, count, size);
  const auto big_jobs = make_jobs(server, big_count, big_size);

  // Memory first, while the process has not yet touched the heap that the downloads use.
  const auto [rss_small, peak_small] = peak_of(**client, policy, jobs);
  const auto [rss_big, peak_big] = peak_of(**client, policy, big_jobs);

  // Alternating runs, so that neither side always meets a warmer page cache.
  double t_ours = 1e300, t_curl = 1e300;
  for (int run = 0; run < (small ? 1 : 2); ++run) {
    t_curl = std::min(t_curl, bench::best_seconds(1, [&] { curl_all(jobs); }));
    t_ours = std::min(t_ours, bench::best_seconds(1, [&] { download_all(**client, policy, jobs); }));
  }
  const double mib = static_cast<double>(count * size) / (1 << 20);
  std::printf("%zu objects of %zu MiB, 4 at a time\n", count, size >> 20);
  std::printf("download_object    %7.0f MiB in %.3f s: %7.1f MiB/s (hash check and rename included)\n", mib, t_ours,
              mib / t_ours);
  std::printf("curl --parallel    %7.0f MiB in %.3f s: %7.1f MiB/s\n", mib, t_curl, mib / t_curl);
  std::printf("ratio download_object/curl: %.2f (target >= 0.80)\n", t_curl / t_ours);
  std::printf("peak memory, %zu x %zu MiB: VmHWM %llu KiB (resident before: %llu KiB)\n", count, size >> 20,
              static_cast<unsigned long long>(peak_small), static_cast<unsigned long long>(rss_small));
  std::printf("peak memory, %zu x %zu MiB: VmHWM %llu KiB (resident before: %llu KiB)\n", big_count, big_size >> 20,
              static_cast<unsigned long long>(peak_big), static_cast<unsigned long long>(rss_big));
  return 0;
}
