// Serving the compiled-in page (resolve + decode + headers) against Brotli's
// own one-shot decoding of the same bytes into a buffer made ready in
// advance, measured in the same run. Prints, at the end, the ratio of the
// whole set and of each file:  RESULT serve_vs_brotli <ratio>.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"

namespace {

using fq::assets::Entry;

void serve_all(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    for (const Entry& e : fq::assets::embedded()) {
      auto answer = fq::assets::serve(e.key);
      benchmark::DoNotOptimize(answer.body.get());
      benchmark::DoNotOptimize(answer.content_security_policy.data());
      bytes += answer.size;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void brotli_all(benchmark::State& state) {
  size_t largest = 0;
  for (const Entry& e : fq::assets::embedded()) largest = std::max(largest, e.size);
  std::unique_ptr<uint8_t[]> out(new uint8_t[largest]);
  size_t bytes = 0;
  for (auto _ : state) {
    for (const Entry& e : fq::assets::embedded()) {
      size_t size = e.size;
      BrotliDecoderDecompress(e.compressed.size(),
                              reinterpret_cast<const uint8_t*>(e.compressed.data()), &size, out.get());
      benchmark::DoNotOptimize(out.get());
      bytes += size;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void serve_file(benchmark::State& state, const Entry* e) {
  for (auto _ : state) {
    auto answer = fq::assets::serve(e->key);
    benchmark::DoNotOptimize(answer.body.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e->size));
}

void brotli_file(benchmark::State& state, const Entry* e) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[e->size]);
  for (auto _ : state) {
    size_t size = e->size;
    BrotliDecoderDecompress(e->compressed.size(),
                            reinterpret_cast<const uint8_t*>(e->compressed.data()), &size, out.get());
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e->size));
}

// Keeps each benchmark's time (the median when repeated) for the ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      const Times t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") median[name] = t;
      } else {
        last[name] = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Times {
    double real = 0, cpu = 0;
  };
  Times time(const std::string& name) const {
    if (auto it = median.find(name); it != median.end()) return it->second;
    if (auto it = last.find(name); it != last.end()) return it->second;
    return {};
  }
  std::map<std::string, Times> median, last;
};

}  // namespace

int main(int argc, char** argv) {
  // The whole set first: scripts/bench reads the first "serve" and "brotli".
  benchmark::RegisterBenchmark("serve_all", serve_all);
  benchmark::RegisterBenchmark("brotli_all", brotli_all);
  std::vector<std::string> keys;
  for (const Entry& e : fq::assets::embedded()) {
    const std::string key(e.key);
    keys.push_back(key);
    benchmark::RegisterBenchmark(("serve" + key).c_str(), serve_file, &e);
    benchmark::RegisterBenchmark(("brotli" + key).c_str(), brotli_file, &e);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  // Ratios of wall-clock time and of CPU time (the steadier one on a busy
  // machine, where a descheduled round inflates only the wall clock).
  struct Ratio {
    double real = 0, cpu = 0;
  };
  auto ratio = [&](const std::string& serve, const std::string& brotli) {
    const auto a = collector.time(serve), b = collector.time(brotli);
    if (a.real <= 0 || b.real <= 0 || a.cpu <= 0 || b.cpu <= 0) return Ratio{};
    return Ratio{a.real / b.real, a.cpu / b.cpu};
  };
  std::printf("\nserving / Brotli alone (target <= 1.10)      wall    cpu\n");
  for (const auto& key : keys) {
    const Ratio r = ratio("serve" + key, "brotli" + key);
    if (r.real > 0) std::printf("  %-40s %6.3f %6.3f\n", key.c_str(), r.real, r.cpu);
  }
  const Ratio all = ratio("serve_all", "brotli_all");
  if (all.real > 0) {
    std::printf("  %-40s %6.3f %6.3f\n", "whole set", all.real, all.cpu);
    std::printf("RESULT serve_vs_brotli %.3f\nRESULT serve_vs_brotli_cpu %.3f\n", all.real, all.cpu);
  }
  return 0;
}
