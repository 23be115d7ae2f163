// --parallel-playlists against the pass one playlist after another, end to
// end: a registry of several playlists (hosts that accept and never answer,
// a download that fails, one without channels, one the cache holds already)
// gives the same log, JSON report, result files and cache values either
// way, but for the times in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <string>
#include <vector>

#include "support/canned_server.hpp"
#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/redis.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::LocalServer;
using chanvet::testing::OwnRedis;
using chanvet::testing::ProgramResult;
using chanvet::testing::RawRedis;
using chanvet::testing::readFile;
using chanvet::testing::RunChanvet;
using chanvet::testing::SilentServer;
using chanvet::testing::TempDir;

// `text` with the run of `chars` after each `prefix` as "%T".
std::string maskAfter(std::string text, std::string_view prefix, std::string_view chars) {
  for (std::size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    std::size_t to = from;
    while (to < text.size() && chars.find(text[to]) != std::string_view::npos) ++to;
    if (to > from) text.replace(from, to - from, "%T");
  }
  return text;
}

// The times of a text as "%T": the clock time of each log line, elapsed
// seconds and milliseconds, Unix times; and every run of four digits or
// more (years, ports of the cache servers, which differ from run to run).
std::string masked(std::string text) {
  // "YYYY/MM/DD HH:MM:SS " at the start of a line
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.size() - at > 20 && text[at + 4] == '/' && text[at + 13] == ':' &&
        text[at + 19] == ' ')
      text.replace(at, 19, "%TIME");
    if (text.find('\n', at) == std::string::npos) break;
  }
  text = maskAfter(std::move(text), "elapsedTime=", "0123456789.");
  text = maskAfter(std::move(text), "\"checkedAt\":", "0123456789");
  text = maskAfter(std::move(text), "after ", "0123456789");
  text = maskAfter(std::move(text), "took ", "0123456789hms");
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j - i >= 4) {
      out += "#";
    } else if (j > i) {
      out.append(text, i, j - i);
    } else {
      out.push_back(text[i]);
      ++j;
    }
    i = j;
  }
  return out;
}

// The fields of one CSV line (none of the test's holds a comma or a quote).
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// results.csv with its ms column as "%T".
std::string maskMs(const std::string& csv) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < csv.size();) {
    std::size_t end = csv.find("\r\n", at);
    end = end == std::string::npos ? csv.size() : end;
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  if (lines.empty()) return csv;
  const std::vector<std::string> head = fields(lines[0]);
  const auto ms =
      static_cast<std::size_t>(std::find(head.begin(), head.end(), "ms") - head.begin());
  std::string out;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    std::vector<std::string> f = fields(lines[r]);
    if (r > 0 && ms < f.size()) f[ms] = "%T";
    for (std::size_t i = 0; i < f.size(); ++i) out += (i > 0 ? "," : "") + f[i];
    out += "\r\n";
  }
  return out;
}

class ParallelPlaylists : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // a connection a request, so that every probe finds a thread free
    s.set_keep_alive_max_count(1);
    s.Get("/ts", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content(chanvet::testing::tsBytes(512), "video/mp2t");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such stream", "text/plain");
    });
    s.Get(R"(/lists/(\d+)\.m3u)", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(playlist(std::stoi(req.matches[1])), "audio/x-mpegurl");
    });
    s.Get("/empty.m3u", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("#EXTM3U\n", "audio/x-mpegurl");
    });
    s.Get("/missing.m3u",
          [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Start();
  }
  void TearDown() override { server_.Stop(); }

  // Playlist n: a few channels that play, one that is gone and, in every
  // other one, one on a host that never answers.
  std::string playlist(int n) const {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 3 + n % 3; ++i)
      text += "#EXTINF:-1 tvg-id=\"c" + std::to_string(i) + "\",Channel " + std::to_string(n) +
              "." + std::to_string(i) + "\n" +
              server_.Url("/ts?" + std::to_string(n) + "-" + std::to_string(i)) + "\n";
    text += "#EXTINF:-1,Gone\n" + server_.Url("/gone?" + std::to_string(n)) + "\n";
    if (n % 2 == 0)
      text += "#EXTINF:-1,Silent\n" + silent_.Url("/live/" + std::to_string(n)) + "\n";
    return text;
  }

  std::string registry() const {
    std::string ini;
    for (int n = 1; n <= 6; ++n)
      ini += "[p" + std::to_string(n) +
             "]\npls = " + server_.Url("/lists/" + std::to_string(n) + ".m3u") + "\n";
    ini += "[missing]\npls = " + server_.Url("/missing.m3u") + "\n";
    ini += "[empty]\npls = " + server_.Url("/empty.m3u") + "\n";
    ini += "[disk]\nsrc = -f\npls = disk.m3u\n";
    ini += "[held]\npls = " + server_.Url("/lists/9.m3u") + "\n";
    return ini;
  }

  struct Outcome {
    ProgramResult run;
    std::map<std::string, std::string> files;  // the result files, masked
    std::map<std::string, std::string> cache;  // the cache's values, masked
  };

  // One run over the registry in a folder of its own, against a cache of
  // its own that holds `held` already.
  Outcome check(const std::string& width, const std::vector<std::string>& extra = {}) {
    OwnRedis redis;
    EXPECT_TRUE(redis.running());
    {
      RawRedis raw("127.0.0.1", redis.port());
      EXPECT_TRUE(raw.ok());
      raw.cmd({"SET", "held",
               R"({"code":"held","name":"held","url":"x","content":"","isOnline":true,)"
               R"("channels":{},"onlineCount":0,"offlineCount":0,"checkedAt":1})"});
    }
    TempDir dir;
    std::ofstream(dir.path() / "playlists.ini") << registry();
    std::ofstream(dir.path() / "disk.m3u") << playlist(7);
    Outcome o;
    // At most 4 probes at once: the test's server queues no more
    // connections than a few.
    std::vector<std::string> args = {
        "check", "--json", "--timeout", "1", "--parallel", "4", "-o", "out", "--parallel-playlists",
        width};
    args.insert(args.end(), extra.begin(), extra.end());
    o.run = RunChanvet(args, dir.path().string(),
                       {{"CACHE_ENABLED", "true"},
                        {"CACHE_HOST", "127.0.0.1"},
                        {"CACHE_PORT", std::to_string(redis.port())}});
    for (std::string* text : {&o.run.out, &o.run.err}) {
      const std::string place = dir.path().string();
      for (std::size_t at = text->find(place); at != std::string::npos; at = text->find(place))
        text->replace(at, place.size(), "%DIR");
    }
    for (const auto& f : fs::directory_iterator(dir.path() / "out")) {
      std::string text = readFile(f.path());
      const std::string name = f.path().filename().string();
      if (name == "run.json") {
        text = maskAfter(std::move(text), "At\":\"", "0123456789-T:Z");
        const std::string option = "\"--parallel-playlists\",\"" + width + "\"";
        text.replace(text.find(option), option.size(), "");
      }
      if (name == "results.csv") text = maskMs(text);
      o.files[name] = masked(text);
    }
    RawRedis raw("127.0.0.1", redis.port());
    for (const char* key :
         {"held", "p1", "p2", "p3", "p4", "p5", "p6", "missing", "empty", "disk"}) {
      auto value = raw.get(key);
      o.cache[key] = value ? masked(*value) : "(none)";
    }
    return o;
  }

  LocalServer server_{64};
  SilentServer silent_;
};

TEST_F(ParallelPlaylists, GivesWhatOneAfterAnotherGives) {
  const Outcome one = check("1");
  ASSERT_TRUE(one.run.Exited()) << one.run.Describe();
  // what the registry holds shows in the run
  EXPECT_NE(one.run.out.find("Cannot read playlist [" + server_.Url("/missing.m3u")),
            std::string::npos)
      << one.run.out;
  EXPECT_NE(one.run.out.find("online=4 onlinePercent=80.00% offline=1"), std::string::npos)
      << one.run.out;
  EXPECT_NE(one.cache.at("p1"), "(none)");
  EXPECT_NE(one.files.count("results.csv"), 0u);
  for (const char* width : {"0", "2", "4"}) {
    SCOPED_TRACE(std::string("--parallel-playlists ") + width);
    const Outcome pooled = check(width);
    EXPECT_EQ(pooled.run.status, one.run.status) << pooled.run.Describe();
    EXPECT_EQ(masked(pooled.run.out), masked(one.run.out));
    EXPECT_EQ(masked(pooled.run.err), masked(one.run.err));
    EXPECT_EQ(pooled.files, one.files);
    EXPECT_EQ(pooled.cache, one.cache);
  }
}

// With --deep and --exclude; with the lines of every channel (-v), which
// one probe at a time gives in one order; in two passes; and with the
// progress lines (plain ones: standard error is no terminal).
TEST_F(ParallelPlaylists, DeepExcludeAndVerboseToo) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--deep", "--exclude", "/gone"},
        std::vector<std::string>{"-v", "--parallel", "1"},
        std::vector<std::string>{"--repeat", "2", "--every", "0"},
        std::vector<std::string>{"--progress"}}) {
    SCOPED_TRACE(extra[0]);
    const Outcome one = check("1", extra);
    const Outcome pooled = check("0", extra);
    EXPECT_EQ(pooled.run.status, one.run.status) << pooled.run.Describe();
    EXPECT_EQ(masked(pooled.run.out), masked(one.run.out));
    EXPECT_EQ(masked(pooled.run.err), masked(one.run.err));
    EXPECT_EQ(pooled.files, one.files);
    EXPECT_EQ(pooled.cache, one.cache);
    if (extra[0] == "-v")
      EXPECT_NE(one.run.out.find("> Error: "), std::string::npos) << one.run.out;
    else if (extra[0] == "--deep")
      EXPECT_NE(one.run.out.find("(--exclude), not probed"), std::string::npos) << one.run.out;
    else if (extra[0] == "--repeat")
      EXPECT_NE(one.run.out.find("[009/009]", one.run.out.find("Done!")), std::string::npos)
          << "a second pass: " << one.run.out;
    else
      EXPECT_NE(one.run.err.find("playlist 9/9, 5/5 done, 4 online, took "), std::string::npos)
          << one.run.err;
  }
}

TEST_F(ParallelPlaylists, BadValueIsAUsageError) {
  TempDir dir;
  const ProgramResult r =
      RunChanvet({"check", "--parallel-playlists", "many"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_NE(r.err.find("parallel-playlists"), std::string::npos) << r.err;
}

}  // namespace
