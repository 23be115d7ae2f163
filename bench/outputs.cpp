// What the result files of --output-dir cost for a 100,000-channel playlist.
//
//   bench_outputs [benchmark flags]
//
// The playlist (CHANVET_BENCH_CHANNELS entries, 100,000 by default, about
// 23 MB) has tvg-id, tvg-name, tvg-logo and group-title on every entry line,
// an #EXTVLCOPT line on every 10th entry, a repeated URL on every 100th and an
// rtmp:// URL on every 200th; every 50th URL carries a password. Its channels
// get made-up probe results: 70% online (206, video/mp2t), the rest spread
// over 404, timeouts, refused connections and DNS failures.
//
//   ParsePlain        the parse every run makes
//   ParseWithEntries  the parse of a run with --output-dir (entries recorded)
//   WriteResults      online.m3u, failed.m3u, results.csv, summary.md and, for
//                     WriteResultsBaseline, changes.csv against a results.csv
//                     of the same playlist with other verdicts; each file
//                     written to a temporary name, synced and renamed
//
// The counter entry_bytes is the memory of the entry records (the playlist
// text is not copied: they hold offsets into it). Compare the sum of the
// extra parse time and WriteResults with the wall time of a pass over as many
// channels (bench/probe prints it, with and without -o).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/reasons.hpp"
#include "playlist/entries.hpp"
#include "playlist/playlist.hpp"
#include "report/result_files.hpp"
#include "utils/utils.hpp"

namespace {

using chanvet::checker::CheckedPlaylist;
using chanvet::checker::PassRecord;
using chanvet::checker::ProbeFact;
using chanvet::checker::Reason;
using chanvet::playlist::Playlist;

std::size_t channelCount() {
  if (const char* env = std::getenv("CHANVET_BENCH_CHANNELS"))
    return std::strtoull(env, nullptr, 10);
  return 100000;
}

std::string generate(std::size_t n) {
  std::string out = "#EXTM3U url-tvg=\"http://epg.example.net/guide.xml.gz\"\n";
  out.reserve(n * 240);
  char buf[512];
  for (std::size_t i = 0; i < n; ++i) {
    int len = std::snprintf(buf, sizeof buf,
                            "#EXTINF:-1 tvg-id=\"ch%zu.tv\" tvg-name=\"Channel %zu\" "
                            "tvg-logo=\"http://img%zu.example.org/logo/%zu.png\" "
                            "group-title=\"Group %zu\",Channel %zu HD\n",
                            i, i, i % 500, i, i % 200, i);
    out.append(buf, static_cast<std::size_t>(len));
    if (i % 10 == 0) out += "#EXTVLCOPT:http-user-agent=Mozilla/5.0\n";
    if (i % 200 == 7) {
      len = std::snprintf(buf, sizeof buf, "rtmp://live%zu.example.com/app/%zu\n", i % 97, i);
    } else if (i % 100 == 3 && i > 100) {
      len = std::snprintf(buf, sizeof buf, "http://s%zu.cdn.example.com:8080/live/%zu.ts\n",
                          (i - 100) % 1000, i - 100);
    } else if (i % 50 == 1) {
      len = std::snprintf(buf, sizeof buf, "http://user:pw%zu@s%zu.cdn.example.com/live/%zu.ts\n",
                          i, i % 1000, i);
    } else {
      len = std::snprintf(buf, sizeof buf, "http://s%zu.cdn.example.com:8080/live/%zu.ts\n",
                          i % 1000, i);
    }
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

// One playlist parsed with entries and given made-up probe results.
struct Fixture {
  Playlist pls;
  PassRecord pass;

  explicit Fixture(std::size_t n, unsigned seed) {
    pls.Url = "/srv/lists/bench.m3u";
    pls.Source = "-f";
    pls.Content = generate(n);
    CheckedPlaylist& c = pass.Playlists.emplace_back();
    chanvet::playlist::ParseWithEntries(pls, c.Entries);
    c.Pls = &pls;
    c.Read = true;
    std::mt19937 rng(seed);
    const std::size_t count = pls.Channels->size();
    c.Facts.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto& ch = pls.Channels->valueAt(i);
      ProbeFact& f = c.Facts[i];
      const unsigned r = rng() % 100;
      f.Ms = static_cast<std::int64_t>(rng() % 4000);
      if (r < 70) {
        ch.IsOnline = true, ch.Status = 206, ch.ContentType = "video/mp2t";
        f.Why = Reason::Ok, f.Answered = true;
      } else if (r < 80) {
        ch.Status = 404, ch.ContentType = "text/html";
        f.Why = Reason::HttpStatus, f.Answered = true;
      } else if (r < 90) {
        f.Why = Reason::Timeout;
      } else if (r < 95) {
        f.Why = Reason::Refused;
      } else {
        f.Why = Reason::Dns;
      }
    }
  }

  std::size_t entryBytes() const {
    const auto& t = pass.Playlists[0].Entries;
    std::size_t bytes = t.Entries.capacity() * sizeof(chanvet::playlist::Entry);
    for (const auto& s : t.Texts) bytes += sizeof s + s.capacity();
    return bytes;
  }
};

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/chanvet-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_ParsePlain(benchmark::State& state) {
  Playlist pls;
  pls.Content = generate(channelCount());
  for (auto _ : state) {
    pls.ParseInPlace();
    benchmark::DoNotOptimize(pls.Channels->size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pls.Content.size()));
}

void BM_ParseWithEntries(benchmark::State& state) {
  Playlist pls;
  pls.Content = generate(channelCount());
  chanvet::playlist::EntryTable table;
  for (auto _ : state) {
    chanvet::playlist::ParseWithEntries(pls, table);
    benchmark::DoNotOptimize(table.Entries.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pls.Content.size()));
  state.counters["entries"] = static_cast<double>(table.Entries.size());
}

void writeResults(benchmark::State& state, bool baseline) {
  Fixture now(channelCount(), 1);
  TempDir dir;
  chanvet::report::ResultFiles files{dir.path() + "/out", nullptr};
  chanvet::report::Baseline before;
  if (baseline) {
    // an earlier run of the same playlist with other verdicts
    Fixture then(channelCount(), 2);
    files.Dir = dir.path() + "/then";
    if (!chanvet::report::WriteResults(files, then.pass, stderr)) std::abort();
    auto [b, err] = chanvet::report::Baseline::Load(files.Dir + "/results.csv");
    if (err) std::abort();
    before = std::move(b);
    files.Dir = dir.path() + "/out";
    files.Against = &before;
  }
  for (auto _ : state) {
    if (!chanvet::report::WriteResults(files, now.pass, stderr)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  std::uintmax_t bytes = 0;
  for (const auto& f : std::filesystem::directory_iterator(files.Dir)) bytes += f.file_size();
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["entry_bytes"] = static_cast<double>(now.entryBytes());
  state.counters["content_bytes"] = static_cast<double>(now.pls.Content.size());
}

void BM_WriteResults(benchmark::State& state) { writeResults(state, false); }
void BM_WriteResultsBaseline(benchmark::State& state) { writeResults(state, true); }

}  // namespace

BENCHMARK(BM_ParsePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWithEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteResultsBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
