// Writing the JSON report of a large playlist and reading it back.
//
// The playlist is generated: 100k channels (and 5k, a size whose read-back
// reuses the reader's parser) with the attributes real playlists
// carry (tvg-id, tvg-name, tvg-logo, group-title), 250 groups, tags, probe
// results, a few titles that need escapes or are not ASCII, and the raw M3U
// text in Content as a checked playlist has it.
#include "playlist/json.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "utils/utils.hpp"

namespace {

using namespace chanvet::playlist;
using chanvet::utils::Md5str;

// Channel i belongs to group i % kGroups, so a playlist needs at least 250 channels for each group
// to be used.
constexpr int kGroups = 250;

// Everything is derived from the channel index, with no random source, so two calls with the same
// count build the same playlist and timings stay comparable. The count must be small enough for
// channels * 2 to fit an int.
Playlist makePlaylist(int channels) {
  Playlist p;
  p.Code = "big";
  p.Name = "Big generated playlist";
  p.Description = "generated for the benchmark";
  p.Url = "http://lists.example.com/big.m3u";
  p.Source = "bench";
  p.IsOnline = true;
  // The optional has to hold a map before set() can be called through it; the same goes for each
  // channel below.
  p.Attributes = AttrMap{};
  p.Attributes->set("url-tvg", "http://epg.example.com/guide.xml.gz");
  p.Attributes->set("tvg-shift", "0");

  std::vector<std::string> groupNames;
  p.Groups.emplace();
  for (int g = 0; g < kGroups; ++g) {
    // Every tenth group has an ampersand in its name, 25 of the 250.
    std::string name =
        g % 10 == 0 ? "Sport & News " + std::to_string(g) : "Group " + std::to_string(g);
    // The id is the MD5 of the name. Channels hash the same name for their GroupId, which is what
    // links them to this entry.
    Group grp{Md5str(name), name, std::nullopt};
    p.Groups->insert_or_assign(grp.Id, grp);
    // The move comes last because the id and the record above still read the name.
    groupNames.push_back(std::move(name));
  }

  std::string content = "#EXTM3U url-tvg=\"http://epg.example.com/guide.xml.gz\" tvg-shift=\"0\"\n";
  p.Channels.emplace();
  p.Channels->reserve(static_cast<std::size_t>(channels));
  for (int i = 0; i < channels; ++i) {
    const std::string n = std::to_string(i);
    const std::string& group = groupNames[static_cast<std::size_t>(i % kGroups)];
    Channel c;
    // The index is part of the path, so no two URLs are equal, and neither are the ids hashed from
    // them. For i = 123 the host is stream3 and the path /live/user4/secret/123.ts.
    c.URL = "http://stream" + std::to_string(i % 40) + ".example.com:8080/live/user" +
            std::to_string(i % 7) + "/secret/" + n + ".ts?token=a1b2c3&q=hd";
    c.Id = Md5str(c.URL);
    // The order of the tests matters: a multiple of 100 passes both and gets the Cyrillic title.
    // Of every 100 channels, 2 are Cyrillic, 4 have brackets and quotes, and 94 are plain.
    if (i % 50 == 0)
      c.Title = "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 " + n;  // Cyrillic
    else if (i % 20 == 0)
      c.Title = "Channel <" + n + "> \"HD\"";
    else
      c.Title = "Channel " + n + " HD";
    c.GroupId = Md5str(group);
    c.Attributes = AttrMap{};
    c.Attributes->set("tvg-id", "channel" + n + ".example");
    c.Attributes->set("tvg-name", c.Title);
    c.Attributes->set("tvg-logo", "https://logos.example.com/img/" + n + ".png");
    c.Attributes->set("group-title", group);
    // Status, IsOnline, Error and ContentType all follow from i % 3, so a record never contradicts
    // itself.
    c.Status = i % 3 ? 200 : 404;
    c.IsOnline = i % 3 != 0;
    c.Error = c.IsOnline ? "" : "HTTP status 404";
    c.ContentType = c.IsOnline ? "video/mp2t" : "";
    c.Tags = i % 4 ? std::vector<std::string>{"hd", "news"} : std::vector<std::string>{"untagged"};
    c.CheckedAt = 1760000000 + i % 60;
    // The entry text reads the title and URL, so it must be built before the channel is moved into
    // the map.
    content += "#EXTINF:-1 tvg-id=\"channel" + n + ".example\" tvg-name=\"" + c.Title +
               "\" tvg-logo=\"https://logos.example.com/img/" + n + ".png\" group-title=\"" +
               group + "\"," + c.Title + "\n" + c.URL + "\n";
    // The key is a separate copy, so it does not refer to a string inside the record being moved.
    const std::string id = c.Id;
    p.Channels->insert_or_assign(id, std::move(c));
  }
  p.Content = std::move(content);
  // Rounding down matches the loop, where index 0 is offline: 5000 channels give 3333 online and
  // 1667 offline.
  p.OnlineCount = channels * 2 / 3;
  p.OfflineCount = channels - p.OnlineCount;
  p.CheckedAt = 1760000100;
  return p;
}

// Builds each size once and keeps it for the whole process. Map nodes do not move, so references
// returned earlier survive later insertions. There is no lock, so calls must come from one thread.
const Playlist& playlist(std::int64_t channels) {
  static std::map<std::int64_t, Playlist> made;
  auto it = made.find(channels);
  if (it == made.end()) it = made.emplace(channels, makePlaylist(static_cast<int>(channels))).first;
  return it->second;
}

void BM_WriteReport(benchmark::State& state) {
  // The playlist is copied into the vector here, before timing starts.
  const std::vector<Playlist> lists{playlist(state.range(0))};
  std::string out;
  for (auto _ : state) {
    // Clearing keeps each pass to one report while the buffer's capacity is normally retained, so
    // later passes measure writing rather than growth.
    out.clear();
    AppendJson(out, lists);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(out.size()));
  state.counters["json_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriteReport)->Arg(100000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same with a fresh buffer every time (the cache writer's case).
void BM_ToJsonFresh(benchmark::State& state) {
  // The buffer dies with each pass, so its size is carried out for the throughput figure.
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = ToJson(playlist(state.range(0)));
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ToJsonFresh)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadBack(benchmark::State& state) {
  const std::string json = ToJson(playlist(state.range(0)));
  for (auto _ : state) {
    auto [p, err] = FromJson(json);
    // The error is tested first and the optional before its size. The count check stops an
    // incomplete read from being reported as a fast one.
    if (err || !p.Channels || p.Channels->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError(err ? err->Message.c_str() : "read-back lost channels");
      // SkipWithError does not leave a range-based loop by itself.
      break;
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_ReadBack)->Arg(100000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_EscapeText(benchmark::State& state) {
  // Content-like text: mostly plain ASCII with a line feed every 80 bytes
  // (arg 0), or titles in Cyrillic (arg 1).
  std::string text;
  // Whole lines are added until the text reaches 1 MiB, so it may run over by part of a line but
  // never ends inside a UTF-8 sequence.
  while (text.size() < (1 << 20))
    text += state.range(0) == 0
                ? "#EXTINF:-1 tvg-id=\"x.example\" group-title=\"News\",Some channel name\n"
                : "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 "
                  "\xD0\xBA\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB\n";
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendJsonString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EscapeText)->Arg(0)->Arg(1);

void BM_Md5Hex(benchmark::State& state) {
  const std::string url =
      "http://stream7.example.com:8080/live/user3/secret/123456.ts?token=a1b2c3";
  // Exactly the 32 hex digits of an MD5, with no room for a terminator, so it must not be used as
  // a C string.
  char out[32];
  for (auto _ : state) {
    chanvet::utils::Md5Hex(url, out);
    benchmark::DoNotOptimize(out);
  }
  // Counted in digests, not bytes, since the input is one short URL.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Md5Hex);

}  // namespace

BENCHMARK_MAIN();
