// Speed of the lint rules (src/lint) over a generated playlist, without the
// read of a file: MB/s of lint::Lint on the text in memory.
//
//   bench_lint [benchmark flags]
//
// The playlist has 200,000 entries by default (CHANVET_BENCH_CHANNELS
// overrides it), about 40 MB: tvg-id, tvg-name, tvg-logo and group-title on
// every entry line, URLs on some 5,000 hosts, every 100th entry a copy of an
// earlier URL with another tvg-id, every 50th with no group, so that the
// rules find something now and then as in a real list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "lint/lint.hpp"

namespace {

std::size_t channelCount() {
  if (const char* env = std::getenv("CHANVET_BENCH_CHANNELS"))
    return std::strtoull(env, nullptr, 10);
  return 200000;
}

const std::string& playlistText() {
  static const std::string text = [] {
    std::string s = "#EXTM3U url-tvg=\"http://guide.example/epg.xml.gz\"\n";
    const std::size_t n = channelCount();
    s.reserve(n * 200);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t path = i % 100 == 99 ? i - 50 : i;
      const std::size_t host = path % 5000;
      s += "#EXTINF:-1 tvg-id=\"ch" + std::to_string(i) + ".example\" tvg-name=\"Channel " +
           std::to_string(i) + "\" tvg-logo=\"https://logos.example/" + std::to_string(i) +
           ".png\"";
      if (i % 50 != 49) s += " group-title=\"Group " + std::to_string(i % 200) + "\"";
      s += ",Channel " + std::to_string(i) + " HD\n";
      s += "http://stream" + std::to_string(host) + ".example:8080/live/" + std::to_string(path) +
           "/index.m3u8\n";
    }
    return s;
  }();
  return text;
}

void BM_Lint(benchmark::State& state) {
  const std::string& text = playlistText();
  std::size_t findings = 0;
  for (auto _ : state) {
    auto f = chanvet::lint::Lint(text);
    findings = f.size();
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_Lint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
