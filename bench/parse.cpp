// Speed and memory of the M3U parser over a generated playlist.
//
//   bench_parse [benchmark flags]       MB/s of the whole parse and of its parts
//   bench_parse --peak [channels [mixed]]  peak memory of one parse, then exit
//   bench_parse --peak-file FILE           the same for the playlist in FILE
//   bench_parse --write FILE [channels [mixed]]  the generated playlist into FILE
//
// The playlist has 1,000,000 channels by default (CHANVET_BENCH_CHANNELS
// overrides it), about 200 MB: tvg-id, tvg-name, tvg-logo and group-title on
// every entry line, about 200 groups (some with Cyrillic names), an #EXTGRP
// line on every 50th entry, and stream and logo URLs spread over some 20,000
// hosts.
//
// The parts, each a superset of the one before, split the time of a parse:
//   Lines      splitting and trimming lines, classifying them
//   Scan       + the attribute and title scanners on every entry line
//   Digests    + the MD5 of every URL (group ids are cached per name)
//   Parse      the real parse: + records, attribute maps, channel and group maps
//
// ParseEntryHeaders is the parse that also records the headers entries ask
// for (--entry-headers), over the same playlist with an #EXTVLCOPT
// User-Agent line on every 10th entry and a "|Referer=..." suffix on every
// 20th URL.
//
// ParseMixed (and --peak ... mixed) parses a playlist shaped like the public
// lists: entry lines with five to eleven attributes (tvg-id, tvg-name,
// tvg-logo, tvg-chno, tvg-country, tvg-language, tvg-shift, catchup,
// catchup-days, catchup-source, group-title), about 84% HTTPS and 86% HLS
// URLs of 80 to 250 bytes on some 1,000 hosts, many with tokens in their
// queries, #EXTVLCOPT user agents and referrers on about a fifth of the
// entries, #EXTGRP lines, #KODIPROP lines, comments, blank lines, CRLF line
// ends in a part of the list, a channel listed twice now and then, and
// titles in several scripts. The same seed gives the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/entry_headers.hpp"
#include "playlist/m3u_scan.hpp"
#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

namespace {

using chanvet::playlist::Playlist;
namespace m3u = chanvet::playlist::m3u;

std::size_t channelCount() {
  if (const char* env = std::getenv("CHANVET_BENCH_CHANNELS"))
    return std::strtoull(env, nullptr, 10);
  return 1000000;
}

std::string generate(std::size_t channels, bool headers = false) {
  std::mt19937_64 rng(42);
  static const char* kWords[] = {"News",    "Sport", "Movies", "Kids",    "Music",  "Docs",
                                 "Новости", "Спорт", "Кино",   "Детские", "Series", "Local"};
  std::vector<std::string> groups;
  for (int g = 0; g < 200; ++g)
    groups.push_back(std::string(kWords[g % 12]) + " " + std::to_string(g / 12 + 1));
  std::string out;
  out.reserve(channels * 232 + 128);
  out += "#EXTM3U url-tvg=\"http://epg.example.net/guide.xml.gz\" tvg-shift=\"0\"\n";
  char buf[512];
  for (std::size_t i = 0; i < channels; ++i) {
    std::uint64_t r = rng();
    const std::string& group = groups[r % groups.size()];
    unsigned host = static_cast<unsigned>((r >> 16) % 20000);
    unsigned logoHost = static_cast<unsigned>((r >> 32) % 500);
    const char* word = kWords[(r >> 40) % 12];
    int n = std::snprintf(
        buf, sizeof buf,
        "#EXTINF:-1 tvg-id=\"%s%zu.tv\" tvg-name=\"%s %zu\" "
        "tvg-logo=\"http://img%u.example.org/logo/%zu.png\" group-title=\"%s\",%s %zu HD\n",
        word, i, word, i, logoHost, i, group.c_str(), word, i);
    out.append(buf, static_cast<std::size_t>(n));
    if (i % 50 == 0) {
      out += "#EXTGRP:";
      out += group;
      out += '\n';
    }
    if (headers && i % 10 == 0) out += "#EXTVLCOPT:http-user-agent=VLC/3.0.20 LibVLC/3.0.20\n";
    n = std::snprintf(
        buf, sizeof buf, "http://s%u.cdn%u.example.com:8080/live/u%u/p%u/%zu.m3u8%s\n", host,
        host % 97, static_cast<unsigned>(r % 1000), static_cast<unsigned>((r >> 8) % 1000), i,
        headers && i % 20 == 0 ? "|Referer=http%3A%2F%2Fportal.example.com%2F" : "");
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A lowercase/digit token of `n` characters, as found in stream URLs.
void appendToken(std::string& out, std::mt19937_64& rng, std::size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t i = 0; i < n; ++i) out += kChars[rng() % (sizeof kChars - 1)];
}

std::string generateMixed(std::size_t channels) {
  std::mt19937_64 rng(1405);
  static const char* kGroups[] = {"News",         "Sport",         "Movies",  "Kids",
                                  "Music",        "Documentary",   "Series",  "Entertainment",
                                  "UK | General", "US | Local",    "Новости", "Спорт",
                                  "Кино",         "Детские",       "Deutsch", "Français | Info",
                                  "العربية",      "Türkçe Ulusal", "日本",    "Adult 18+"};
  static const char* kCountries[] = {"UK", "US", "RU", "DE", "FR", "TR", "SA", "JP", "IN", "BR"};
  static const char* kLanguages[] = {"English", "Russian", "German",   "French",
                                     "Turkish", "Arabic",  "Japanese", "Hindi"};
  static const char* kNames[] = {"Channel",   "TV",     "Новости 24", "Sport Plus", "Cinema",
                                 "Kids Club", "Музыка", "Info",       "Haber",      "World"};
  static const char* kAgents[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0 Safari/537.36",
      "VLC/3.0.20 LibVLC/3.0.20", "ExoPlayerDemo/2.15.1 (Linux;Android 11) ExoPlayerLib/2.15.1"};
  std::string out;
  out.reserve(channels * 420 + 256);
  out +=
      "#EXTM3U x-tvg-url=\"https://epg.example.net/guide.xml.gz\" catchup=\"append\" "
      "refresh=\"3600\"\n";
  std::string url;
  for (std::size_t i = 0; i < channels; ++i) {
    const std::uint64_t r = rng();
    const bool crlf = (i / 5000) % 4 == 3;  // a part of the list was saved on Windows
    const char* eol = crlf ? "\r\n" : "\n";
    const unsigned host = static_cast<unsigned>(r % 1000);
    const char* group = kGroups[(r >> 10) % 20];
    const char* name = kNames[(r >> 15) % 10];
    if (i % 97 == 0) out.append("# ---- ").append(group).append(" ----").append(eol);
    if (i % 41 == 0) out += eol;  // blank line

    // the URL first: a duplicate repeats an earlier one
    url.clear();
    const bool https = (r >> 20) % 100 < 84;
    const bool hls = (r >> 27) % 100 < 86;
    url += https ? "https://" : "http://";
    url += (r >> 34) % 3 == 0 ? "live" : "cdn";
    url += std::to_string(host % 40);
    url += ".";
    url += (r >> 36) % 2 ? "stream-provider" : "tv-example";
    url += std::to_string(host);
    url += (r >> 37) % 4 == 0 ? ".net:8443/" : ".com/";
    switch ((r >> 39) % 4) {
      case 0:  // panel style: user/pass/id
        url += "live/";
        appendToken(url, rng, 8);
        url += "/";
        appendToken(url, rng, 10);
        url.append("/").append(std::to_string(100000 + i));
        url += hls ? ".m3u8" : ".ts";
        break;
      case 1:  // CDN path with a signed query
        url.append("hls/ch").append(std::to_string(i)).append("/");
        url += hls ? "index.m3u8" : "stream.ts";
        url += "?token=";
        appendToken(url, rng, 32 + (r >> 41) % 64);
        url.append("&expires=").append(std::to_string(1700000000 + (r >> 44) % 100000000));
        break;
      case 2:  // plain path
        url += "channels/";
        url += name;
        url.append("-").append(std::to_string(i));
        url += hls ? "/playlist.m3u8" : "/live.ts";
        break;
      default:  // deep path with a session
        url += "v1/";
        appendToken(url, rng, 16);
        url.append("/").append(std::to_string(i % 5000)).append("/");
        url += hls ? "master.m3u8?sid=" : "chunk.ts?sid=";
        appendToken(url, rng, 24);
        break;
    }
    for (char& c : url)
      if (c == ' ') c = '_';

    out += "#EXTINF:-1 tvg-id=\"";
    out += name;
    out.append(std::to_string(i)).append(".").append(kCountries[(r >> 48) % 10]);
    out += "\" tvg-name=\"";
    out += name;
    out.append(" ").append(std::to_string(i));
    out += "\" tvg-logo=\"https://logos.example.org/";
    appendToken(out, rng, 12);
    out.append("/").append(std::to_string(i % 3000)).append(".png\"");
    if ((r >> 50) % 2) out.append(" tvg-chno=\"").append(std::to_string(i % 2000 + 1)).append("\"");
    if ((r >> 51) % 3) out.append(" tvg-country=\"").append(kCountries[(r >> 48) % 10]) += '"';
    if ((r >> 52) % 3) out.append(" tvg-language=\"").append(kLanguages[(r >> 53) % 8]) += '"';
    if ((r >> 56) % 8 == 0) out += " tvg-shift=\"+1\"";
    if ((r >> 57) % 4 == 0)
      out += " catchup=\"default\" catchup-days=\"7\" catchup-source=\"?utc={utc}&lutc={lutc}\"";
    if ((r >> 59) % 16 != 0) out.append(" group-title=\"").append(group) += '"';
    out += ",";
    out += name;
    out.append(" ").append(std::to_string(i));
    if ((r >> 60) % 3 == 0) out += " HD";
    if ((r >> 61) % 5 == 0) out += " (1080p) [Geo-blocked]";
    out += eol;

    if ((r >> 62) == 0 && i % 2 == 0) out.append("#EXTGRP:").append(group).append(eol);
    if ((r >> 8) % 5 == 0) {
      out += "#EXTVLCOPT:http-user-agent=";
      out += kAgents[(r >> 3) % 3];
      out += eol;
      if ((r >> 5) % 2)
        out.append("#EXTVLCOPT:http-referrer=https://portal.example.com/watch/")
            .append(std::to_string(i))
            .append(eol);
    }
    if ((r >> 6) % 50 == 0)
      out.append("#KODIPROP:inputstream.adaptive.manifest_type=hls").append(eol);
    out += url;
    out += eol;
    if (i % 500 == 499) {  // listed twice
      out += "#EXTINF:-1 tvg-id=\"dup\" group-title=\"Backup\",Backup ";
      out += std::to_string(i);
      out += eol;
      out += url;
      out += eol;
    }
  }
  return out;
}

const std::string& content() {
  static const std::string c = generate(channelCount());
  return c;
}

// Lines: split, trim, classify.
void BM_Lines(benchmark::State& state) {
  const std::string& text = content();
  for (auto _ : state) {
    m3u::LineReader lines(text);
    std::string_view line;
    std::size_t entries = 0, urls = 0;
    while (lines.next(line)) {
      if (line.starts_with("#EXTINF"))
        ++entries;
      else if (line.starts_with("http"))
        ++urls;
    }
    benchmark::DoNotOptimize(entries);
    benchmark::DoNotOptimize(urls);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <bool kDigests>
void scanOnce(const std::string& text, m3u::AttrCollector& attrs) {
  m3u::LineReader lines(text);
  std::string_view line;
  std::size_t acc = 0;
  char id[32];
  while (lines.next(line)) {
    if (line.starts_with("#EXTINF")) {
      attrs.collect(line);
      acc += attrs.pairs().size() + m3u::titleOf(line).size();
      if (auto g = attrs.find("group-title")) acc += g->size();
    } else if (line.starts_with("http")) {
      if constexpr (kDigests) {
        chanvet::utils::Md5Hex(line, id);
        acc += static_cast<unsigned char>(id[0]);
      } else {
        acc += line.size();
      }
    }
  }
  benchmark::DoNotOptimize(acc);
}

// Scan: + attribute and title scanners.
void BM_Scan(benchmark::State& state) {
  const std::string& text = content();
  m3u::AttrCollector attrs;
  for (auto _ : state) scanOnce<false>(text, attrs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Digests: + MD5 of every URL.
void BM_Digests(benchmark::State& state) {
  const std::string& text = content();
  m3u::AttrCollector attrs;
  for (auto _ : state) scanOnce<true>(text, attrs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The real parse of `text` (the previous result is dropped outside the timing).
void parseRepeatedly(benchmark::State& state, std::string text) {
  Playlist p;
  p.Content = std::move(text);
  for (auto _ : state) {
    state.PauseTiming();
    p.Attributes.reset();
    p.Groups.reset();
    p.Channels.reset();
    state.ResumeTiming();
    p.ParseInPlace();
    benchmark::DoNotOptimize(p.Channels->size());
  }
  state.counters["channels"] = static_cast<double>(p.Channels->size());
  state.counters["groups"] = static_cast<double>(p.Groups->size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.Content.size()));
}

// The real parse.
void BM_Parse(benchmark::State& state) { parseRepeatedly(state, content()); }

// The parse with the entries' headers recorded (the table is cleared by the
// next parse).
void BM_ParseEntryHeaders(benchmark::State& state) {
  Playlist p;
  p.Content = generate(channelCount(), true);
  chanvet::playlist::EntryHeaders headers;
  for (auto _ : state) {
    state.PauseTiming();
    p.Attributes.reset();
    p.Groups.reset();
    p.Channels.reset();
    state.ResumeTiming();
    p.ParseInPlace(&headers);
    benchmark::DoNotOptimize(headers.size());
  }
  state.counters["channels"] = static_cast<double>(p.Channels->size());
  state.counters["with_headers"] = static_cast<double>(headers.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.Content.size()));
}

// The real parse of the playlist shaped like the public lists.
void BM_ParseMixed(benchmark::State& state) {
  parseRepeatedly(state, generateMixed(channelCount()));
}

BENCHMARK(BM_Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseEntryHeaders)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseMixed)->Unit(benchmark::kMillisecond)->Iterations(5);

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t klen = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':')
      return std::strtol(line.c_str() + klen + 1, nullptr, 10);
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// The text of the file at `path` into `out`; false when it cannot be read.
bool readWhole(const char* path, std::string& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// One parse of the generated playlist, or of the one in `file` when given.
int peakMode(std::size_t channels, bool mixed, const char* file = nullptr) {
  const long base = statusKb("VmRSS");
  Playlist p;
  if (file == nullptr) {
    p.Content = mixed ? generateMixed(channels) : generate(channels);
  } else if (!readWhole(file, p.Content)) {
    std::fprintf(stderr, "bench_parse: cannot read %s\n", file);
    return 1;
  }
  const double mb = static_cast<double>(p.Content.size()) / 1e6;
  const long withContent = statusKb("VmRSS");
  const bool reset = resetPeak();
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  p.ParseInPlace();
  const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = statusKb("VmHWM");
  const long after = statusKb("VmRSS");
  auto ratio = [&](long kb) { return static_cast<double>(kb - base) * 1024.0 / 1e6 / mb; };
  std::printf("channels            %zu (groups %zu)\n", p.Channels->size(), p.Groups->size());
  std::printf("content             %.1f MB\n", mb);
  std::printf(
      "one parse           %.0f ms, %.0f MB/s (fresh process: every page of the records is new)\n",
      secs * 1e3, mb / secs);
  std::printf("CPU time of it      %.0f ms, %.0f MB/s\n", cpu * 1e3, mb / cpu);
  std::printf("RSS before content  %.1f MB\n", static_cast<double>(base) * 1024 / 1e6);
  std::printf("RSS with content    %.1f MB\n", static_cast<double>(withContent) * 1024 / 1e6);
  std::printf("peak during parse   %.1f MB  (%s)\n", static_cast<double>(peak) * 1024 / 1e6,
              reset ? "peak reset after generation" : "peak NOT reset: includes generation");
  std::printf("RSS after parse     %.1f MB\n", static_cast<double>(after) * 1024 / 1e6);
  std::printf("peak - base         %.2f x content (content included)\n", ratio(peak));
  std::printf("records alone       %.2f x content\n",
              static_cast<double>(after - withContent) * 1024.0 / 1e6 / mb);

  // Where the bytes of the records go, per channel: glibc chunk sizes of the
  // heap blocks (request + 8, rounded up to 16, at least 32).
  auto chunk = [](std::size_t req) {
    return std::max<std::size_t>(32, (req + 8 + 15) & ~std::size_t{15});
  };
  auto heap = [&](const std::string& s) { return s.capacity() > 15 ? chunk(s.capacity() + 1) : 0; };
  auto idHeap = [&](const chanvet::playlist::IdString& s) {
    return s.size() > chanvet::playlist::IdString::kInline ? chunk(s.size()) : 0;
  };
  double n = static_cast<double>(p.Channels->size());
  std::size_t id = 0, gid = 0, url = 0, title = 0, attrs = 0;
  for (const auto& [k, ch] : *p.Channels) {
    id += idHeap(ch.Id);
    gid += idHeap(ch.GroupId);
    url += heap(ch.URL);
    title += heap(ch.Title);
    attrs += chunk(ch.Attributes->bytes() + 1);
  }
  // The map is keyed by the channels' own ids: an entry is the record alone.
  std::printf(
      "per channel: entry %zu B, heap: Id %.0f, GroupId %.0f, URL %.0f, Title %.0f, "
      "attributes %.0f; content %.0f\n",
      sizeof(chanvet::playlist::Channel), static_cast<double>(id) / n, static_cast<double>(gid) / n,
      static_cast<double>(url) / n, static_cast<double>(title) / n, static_cast<double>(attrs) / n,
      mb * 1e6 / n);
  return 0;
}

}  // namespace

// Writes the generated playlist to `path`, for runs of chanvet itself.
int writeMode(const char* path, std::size_t channels, bool mixed) {
  const std::string text = mixed ? generateMixed(channels) : generate(channels);
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "bench_parse: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write") == 0)
    return writeMode(argv[2], argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : channelCount(),
                     argc >= 5 && std::strcmp(argv[4], "mixed") == 0);
  if (argc == 3 && std::strcmp(argv[1], "--peak-file") == 0) return peakMode(0, false, argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--peak") == 0)
    return peakMode(argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : channelCount(),
                    argc >= 4 && std::strcmp(argv[3], "mixed") == 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
