// Cost of parsing the URLs the engine builds: document URLs below the content server's base,
// a relative reference, and a host that needs international-domain processing.
#include <benchmark/benchmark.h>

#include "tvcore/url.hpp"

namespace {

void BM_ParseHttps(benchmark::State& state) {
  for (auto _ : state) {
    auto url = tvcore::Url::parse("https://cdn.example.com/launcher/latest.json");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseHttps);

void BM_ParseHttpsWithQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto url =
        tvcore::Url::parse("https://cdn.example.com:8443/stable/objects/ab/abcdef0123456789?nocache=1718000000000");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseHttpsWithQuery);

void BM_ParseRelative(benchmark::State& state) {
  const auto base = tvcore::Url::parse("https://cdn.example.com/stable/manifest.json");
  for (auto _ : state) {
    auto url = tvcore::Url::parse("../launcher/channels.json", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelative);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    auto url = tvcore::Url::parse("https://bücher.example/katalog");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_UrlJoin(benchmark::State& state) {
  for (auto _ : state) {
    auto url = tvcore::url_join("https://cdn.example.com/", "stable/manifest.json");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_UrlJoin);

}  // namespace

BENCHMARK_MAIN();
