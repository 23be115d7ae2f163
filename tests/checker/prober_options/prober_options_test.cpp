// The prober with the options that change how it sends: the headers entries
// ask for on every hop, the limits of probes at once (in all and per host)
// as the servers count them, and retries.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checker/exclude.hpp"
#include "checker/prober.hpp"
#include "playlist/entry_headers.hpp"
#include "support/canned_server.hpp"
#include "support/counting_server.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/run_context.hpp"
#include "utils/utils.hpp"

namespace {

namespace checker = chanvet::checker;
using chanvet::playlist::Channel;
using chanvet::playlist::EntryHeaders;
using chanvet::playlist::Playlist;
using chanvet::testing::CountingServer;
using chanvet::testing::LocalServer;
using chanvet::testing::LogCapture;
using chanvet::testing::rawResponse;
using chanvet::testing::TestRun;
using chanvet::testing::tsBytes;
using Reply = CountingServer::Reply;
using namespace std::chrono_literals;

// Sent as User-Agent when neither the run's options nor the entry set one. The tests compare it
// byte for byte with what the servers received, so it has to change together with the prober's own
// default.
const std::string kDefaultAgent = "Mozilla/5.0 WINK/1.31.1 (AndroidTV/9) HlsWinkPlayer";

// Builds the playlist from memory with nothing downloaded, which is why IsOnline and Content are
// set by hand before the parse. The headers that entries ask for go into the caller's object; a
// null pointer means the caller wants none collected.
Playlist parsed(const std::string& text, EntryHeaders* headers) {
  Playlist pls;
  pls.IsOnline = true;
  pls.Content = text;
  pls.ParseInPlace(headers);
  return pls;
}

// Channels are keyed by the MD5 of the URL as written, so a URL with a header suffix has to be
// given whole. A missing channel throws, which fails the test instead of dereferencing null. The
// result points into the playlist, so that must outlive it.
const Channel& channelOf(const Playlist& pls, const std::string& url) {
  const Channel* ch = pls.Channels->find(chanvet::utils::Md5str(url));
  if (ch == nullptr) throw std::runtime_error("no channel for " + url);
  return *ch;
}

// A playlist of the given URLs, one entry each.
std::string playlistOf(const std::vector<std::string>& urls) {
  std::string text = "#EXTM3U\n";
  // Names follow the position in the list: ch0, ch1 and so on. The URLs should differ, because
  // channelOf finds a channel by its URL alone.
  for (std::size_t i = 0; i < urls.size(); ++i)
    text += "#EXTINF:-1,ch" + std::to_string(i) + "\n" + urls[i] + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// Entry headers

struct Seen {
  // "here" or "there", the name the logger was registered with.
  std::string Server;
  std::string Path;
  // A header the request did not carry is stored as an empty string, so the tests check for
  // absence by comparing with "".
  std::string UserAgent, Referer, Origin, Token, Range;
};

// Two servers stand for two hosts: here_ takes the first request of each channel and redirects it,
// either to itself or to there_. Both log what they receive into one list, so a test can check the
// headers of the request before the redirect and of the one after it.
class EntryHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* s : {&here_, &there_}) {
      const std::string name = s == &here_ ? "here" : "there";
      // The lambda outlives the loop pass, so it holds its own copy of the name. It runs on the
      // servers' threads, hence the lock. Requests that no route matches are logged too, and the
      // test without the option relies on that to see the 404 request.
      s->server().set_logger([this, name](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(mu_);
        seen_.push_back({name, req.path, req.get_header_value("User-Agent"),
                         req.get_header_value("Referer"), req.get_header_value("Origin"),
                         req.get_header_value("X-Token"), req.get_header_value("Range")});
      });
      s->server().Get(R"(/final/(\w+))", [](const httplib::Request&, httplib::Response& res) {
        res.status = 206;
        res.set_content(tsBytes(512), "video/mp2t");
      });
    }
    here_->Get(R"(/hop/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/final/" + std::string(req.matches[1]), 302);
    });
    // The redirect is absolute and leads to the other server. The pattern has to match the whole
    // path and \w does not match "|", so /away/pipe followed by its suffix finds no route and gets
    // 404.
    here_->Get(R"(/away/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(there_.Url("/final/" + std::string(req.matches[1])), 302);
    });
    here_.Start();
    there_.Start();
    // One entry for each way of asking for headers, and a plain one without any. The escaped
    // values check the order of decoding: k%26k must arrive as k&k, so the list has to be split at
    // "&" before the values are decoded.
    text_ =
        "#EXTM3U\n"
        "#EXTINF:-1,vlc\n"
        "#EXTVLCOPT:http-user-agent=VLC/3.0.20 LibVLC/3.0.20\n"
        "#EXTVLCOPT:http-referrer=http://vlc.example/\n"
        "#EXTVLCOPT:http-origin=http://vlc.example\n" +
        here_.Url("/hop/vlc") +
        "\n"
        "#EXTINF:-1,kodi\n"
        "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Kodi%2F20&Referer="
        "http%3A%2F%2Fkodi.example%2F&X-Token=k%26k\n" +
        here_.Url("/away/kodi") +
        "\n"
        "#EXTINF:-1,json\n"
        "#EXTHTTP:{\"User-Agent\":\"Json/1\",\"Origin\":\"http://"
        "json.example\",\"X-Token\":\"j\"}\n" +
        here_.Url("/hop/json") +
        "\n"
        "#EXTINF:-1,pipe\n" +
        here_.Url("/away/pipe") +
        "|User-Agent=Pipe%2F1&Referer=http://pipe.example/&X-Token=p%20p\n"
        "#EXTINF:-1,plain\n" +
        here_.Url("/hop/plain") + "\n";
  }

  // Returns a copy made under the lock, so a test can walk it without holding up the logger.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  LocalServer here_{8};
  LocalServer there_{8};
  std::string text_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST_F(EntryHeadersTest, EachSyntaxIsSentOnEveryHopWithoutTheSuffix) {
  TestRun run;
  run.Options.Probe.EntryHeaders = true;
  run.Options.Probe.UserAgent = "Custom/2";
  EntryHeaders headers;
  // The parse fills headers while the arguments are evaluated. Only its address is passed along,
  // so the order of evaluation does not matter: the prober starts after the parse is done.
  Playlist out = checker::CheckChannels(run.Context(), parsed(text_, &headers), &headers);
  EXPECT_EQ(out.OnlineCount, 5);

  // An empty field means the header must not be sent at all.
  struct Want {
    std::string UserAgent, Referer, Origin, Token;
  };
  const std::map<std::string, Want> want = {
      {"vlc", {"VLC/3.0.20 LibVLC/3.0.20", "http://vlc.example/", "http://vlc.example", ""}},
      {"kodi", {"Kodi/20", "http://kodi.example/", "", "k&k"}},
      {"json", {"Json/1", "", "http://json.example", "j"}},
      {"pipe", {"Pipe/1", "http://pipe.example/", "", "p p"}},
      {"plain", {"Custom/2", "", "", ""}},  // --user-agent for an entry without its own
  };
  std::map<std::string, int> hops;
  for (const Seen& s : seen()) {
    SCOPED_TRACE(s.Server + " " + s.Path);
    const std::string name = s.Path.substr(s.Path.rfind('/') + 1);
    ASSERT_TRUE(want.count(name)) << "a request for another target: the suffix was sent";
    const Want& w = want.at(name);
    EXPECT_EQ(s.UserAgent, w.UserAgent);
    EXPECT_EQ(s.Referer, w.Referer);
    EXPECT_EQ(s.Origin, w.Origin);
    EXPECT_EQ(s.Token, w.Token);
    // Both ends of a byte range are included, so this asks for 512 bytes, the size of the body
    // served.
    EXPECT_EQ(s.Range, "bytes=0-511");
    ++hops[name + "@" + s.Server];
  }
  // Every channel took a redirect: both hops carried its headers, also to
  // the other server.
  const std::map<std::string, int> wantHops = {
      {"vlc@here", 2},  {"kodi@here", 1},  {"kodi@there", 1}, {"json@here", 2},
      {"pipe@here", 1}, {"pipe@there", 1}, {"plain@here", 2}};
  // Comparing whole maps also catches a request too many: five channels with one redirect each
  // make ten requests.
  EXPECT_EQ(hops, wantHops);
  // The channel keeps its URL as written.
  const std::string pipeUrl =
      here_.Url("/away/pipe") + "|User-Agent=Pipe%2F1&Referer=http://pipe.example/&X-Token=p%20p";
  EXPECT_EQ(channelOf(out, pipeUrl).URL, pipeUrl);
  EXPECT_TRUE(channelOf(out, pipeUrl).IsOnline);
}

// --exclude: the channels whose URL matches are not requested and stay as
// the parse made them, counted neither way; each probed channel still sends
// its own entry's headers (the probes are numbered apart from the channels).
TEST_F(EntryHeadersTest, ExcludedChannelsAreLeftOutAndTheOthersKeepTheirHeaders) {
  // The patterns are regular expressions, so the bar is escaped to stand for itself. The second
  // one matches only if the URL is tested as written, with its suffix.
  auto [excludes, err] = checker::UrlExcludes::Compile({"/hop/vlc$", R"(/away/pipe\|)"});
  ASSERT_FALSE(err) << err->Message;
  TestRun run;
  run.Options.Probe.EntryHeaders = true;
  run.Options.Probe.Exclude = excludes;
  EntryHeaders headers;
  std::vector<checker::ProbeFact> facts;
  Playlist out = checker::CheckChannels(run.Context(), parsed(text_, &headers), &headers, &facts);
  // Five entries less the two excluded ones; those must not turn up as offline either.
  EXPECT_EQ(out.OnlineCount, 3);
  EXPECT_EQ(out.OfflineCount, 0);

  // No user agent is set in the options here, so the plain entry falls back to the default.
  const std::map<std::string, std::string> agents = {
      {"kodi", "Kodi/20"}, {"json", "Json/1"}, {"plain", kDefaultAgent}};
  for (const Seen& s : seen()) {
    SCOPED_TRACE(s.Server + " " + s.Path);
    const std::string name = s.Path.substr(s.Path.rfind('/') + 1);
    ASSERT_TRUE(agents.count(name)) << "an excluded channel was requested";
    EXPECT_EQ(s.UserAgent, agents.at(name));
  }
  std::size_t excluded = 0;
  std::size_t i = 0;
  // The facts are read in step with the channels, one for each, excluded ones included. That is
  // why i advances in both branches.
  for (const auto& [id, ch] : *out.Channels) {
    // Decided by plain substring search, independently of the patterns under test.
    const bool left = ch.URL.find("/hop/vlc") != std::string::npos ||
                      ch.URL.find("/away/pipe") != std::string::npos;
    SCOPED_TRACE(ch.URL);
    EXPECT_EQ(facts[i].Why == checker::Reason::Excluded, left);
    if (left) {
      ++excluded;
      EXPECT_FALSE(ch.IsOnline);
      EXPECT_EQ(ch.CheckedAt, 0);
      EXPECT_EQ(ch.Status, 0);
      EXPECT_FALSE(ch.Tags.has_value());
    } else {
      EXPECT_TRUE(ch.IsOnline);
      EXPECT_TRUE(ch.Tags.has_value());
    }
    ++i;
  }
  // Makes sure both excluded channels are still in the playlist; had they been dropped, the checks
  // in the loop would simply not run for them.
  EXPECT_EQ(excluded, 2u);
}

// Without the option nothing an entry asks for is sent, and a URL with a
// suffix is requested whole, as it always was.
TEST_F(EntryHeadersTest, WithoutTheOptionEntriesAreProbedAsBefore) {
  TestRun run;
  // With null the parse collects no headers, and the probe is given none.
  Playlist out = checker::CheckChannels(run.Context(), parsed(text_, nullptr));
  const std::string pipeUrl =
      here_.Url("/away/pipe") + "|User-Agent=Pipe%2F1&Referer=http://pipe.example/&X-Token=p%20p";
  EXPECT_FALSE(channelOf(out, pipeUrl).IsOnline);
  EXPECT_EQ(channelOf(out, pipeUrl).Status, 404);
  EXPECT_EQ(out.OnlineCount, 4);
  bool suffixSent = false;
  for (const Seen& s : seen()) {
    SCOPED_TRACE(s.Path);
    EXPECT_EQ(s.UserAgent, kDefaultAgent);
    EXPECT_EQ(s.Referer, "");
    EXPECT_EQ(s.Origin, "");
    EXPECT_EQ(s.Token, "");
    // The text searched for ends before the first escaped character, so it is found whether or not
    // the server decoded the path.
    if (s.Path.find("|User-Agent=Pipe") != std::string::npos) suffixSent = true;
  }
  EXPECT_TRUE(suffixSent);
}

// ---------------------------------------------------------------------------
// Probes at once

struct LimitCase {
  const char* name;
  std::size_t hosts;
  std::uint64_t parallel;
  // Zero sets no limit per host, leaving only the overall one.
  std::uint64_t perHost;
  std::size_t hostPeak;   // peak connections at each host
  std::size_t totalPeak;  // across all hosts
};

TEST(ProbeLimits, ServersNeverSeeMoreThanTheLimits) {
  // The expected total is the smaller of parallel and hosts times perHost. Three hosts at 6 give
  // 18, below 40; three hosts at 4 would give 12, so the overall limit of 10 decides, though each
  // host still reaches its 4 at some moment.
  const LimitCase cases[] = {
      // 40 slots make three loops: the per-host counts are shared by them
      {"per host over several loops", 3, 40, 6, 6, 18},
      {"parallel below the hosts' sum", 3, 10, 4, 4, 10},
      {"parallel alone", 1, 8, 0, 8, 8},
  };
  // Far more channels per host than any limit in the table, so there is enough work to fill the
  // slots.
  constexpr int kPerHost = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared by all servers of a case, so it counts the connections open across hosts, while each
    // server keeps its own peak.
    auto all = std::make_shared<CountingServer::Gauge>();
    std::vector<std::unique_ptr<CountingServer>> servers;
    std::vector<std::string> urls;
    for (std::size_t h = 0; h < c.hosts; ++h) {
      servers.push_back(std::make_unique<CountingServer>(
          [](const CountingServer::Request&) {
            // The delay keeps connections open long enough to overlap; with instant answers the
            // peaks might never be reached.
            return Reply::Bytes(rawResponse(206, "video/mp2t", tsBytes(512)), 40ms);
          },
          all));
      for (int i = 0; i < kPerHost; ++i)
        urls.push_back(servers.back()->Url("/live/" + std::to_string(i)));
    }
    TestRun run;
    run.Options.Probe.Parallel = c.parallel;
    run.Options.Probe.PerHost = c.perHost;
    Playlist out = checker::CheckChannels(run.Context(), parsed(playlistOf(urls), nullptr));
    EXPECT_EQ(out.OnlineCount, static_cast<std::int64_t>(urls.size()));
    for (const auto& s : servers) {
      // Equality rather than an upper bound: the test also fails when the prober leaves allowed
      // slots idle.
      EXPECT_EQ(s->Peak(), c.hostPeak);
      EXPECT_EQ(s->Requests().size(), static_cast<std::size_t>(kPerHost));
    }
    EXPECT_EQ(all->Peak(), c.totalPeak);
  }
}

TEST(ProbeLimits, OptionsShowInTheParametersLine) {
  CountingServer s([](const CountingServer::Request&) {
    return Reply::Bytes(rawResponse(206, "video/mp2t", tsBytes(512)));
  });
  TestRun run;
  run.Options.Probe.Parallel = 2;
  run.Options.Probe.TimeoutSec = 3;
  std::vector<std::string> lines;
  {
    LogCapture log;
    checker::CheckChannels(run.Context(),
                           parsed(playlistOf({s.Url("/a"), s.Url("/b"), s.Url("/c")}), nullptr));
    // The lines are copied out while the capture is still alive, since they are checked after its
    // scope has ended.
    lines = log.Lines();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Check parameters calculated count=3 timeout=3.00s routines=2");
  // more than there are channels is the channel count, as without the option
  run.Options.Probe.Parallel = 50;
  // Zero leaves the timeout to the prober, which arrives at 8.00s for this single channel. The 50
  // slots asked for come down to one.
  run.Options.Probe.TimeoutSec = 0;
  {
    LogCapture log;
    checker::CheckChannels(run.Context(), parsed(playlistOf({s.Url("/a")}), nullptr));
    lines = log.Lines();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Check parameters calculated count=1 timeout=8.00s routines=1");
}

// ---------------------------------------------------------------------------
// Retries

struct RetryCase {
  const char* path;
  int failures;   // requests that fail before the stream answers
  Reply failure;  // how they fail
  bool online;    // with two retries
  std::int64_t status;
  // With two retries a channel gets at most three requests. A failure that is not retried, such as
  // 500 or 404, stops at one.
  std::size_t hits;  // requests the server saw
};

Reply answerOf(int status) {
  return Reply::Bytes(rawResponse(status, "text/html", "<html>busy</html>"));
}

TEST(Retries, TransientFailuresAreTriedAgain) {
  // For /503 two requests fail and the third is answered; /503-thrice uses up all three and keeps
  // the last status. The first answer of /timeout takes 2.5 seconds against a timeout of one, so
  // the second request is the one that succeeds.
  const std::vector<RetryCase> cases = {
      {"/503", 2, answerOf(503), true, 206, 3},
      {"/429", 2, answerOf(429), true, 206, 3},
      {"/502", 2, answerOf(502), true, 206, 3},
      {"/504", 2, answerOf(504), true, 206, 3},
      {"/reset", 2, Reply::Reset(), true, 206, 3},
      {"/closed", 2, Reply::Close(), true, 206, 3},
      {"/timeout", 1, Reply::Bytes(rawResponse(206, "video/mp2t", tsBytes(512)), 2500ms), true, 206,
       2},
      {"/503-thrice", 3, answerOf(503), false, 503, 3},
      {"/500", 2, answerOf(500), false, 500, 1},
      {"/404", 2, answerOf(404), false, 404, 1},
  };
  std::map<std::string, const RetryCase*> byPath;
  // The map points into cases, which therefore must not grow or go away while a server is using
  // it.
  for (const auto& c : cases) byPath[c.path] = &c;
  // Each pass starts its own server, so the request counts begin again from one.
  for (std::uint64_t retries : {0, 2}) {
    SCOPED_TRACE(retries);
    CountingServer fresh([&](const CountingServer::Request& r) {
      const RetryCase& c = *byPath.at(r.Path);
      // Nth counts the requests for one path from 1: with two failures, requests 1 and 2 fail and
      // the third gets the stream.
      if (static_cast<int>(r.Nth) <= c.failures) return c.failure;
      return Reply::Bytes(rawResponse(206, "video/mp2t", tsBytes(512)));
    });
    std::vector<std::string> here;
    for (const auto& c : cases) here.push_back(fresh.Url(c.path));
    TestRun run;
    run.Options.Probe.Retries = retries;
    run.Options.Probe.TimeoutSec = 1;
    Playlist out = checker::CheckChannels(run.Context(), parsed(playlistOf(here), nullptr));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const RetryCase& c = cases[i];
      SCOPED_TRACE(c.path);
      const Channel& ch = channelOf(out, here[i]);
      if (retries == 0) {
        // Each case fails at least its first request, so without retries no channel can be online,
        // whatever its kind of failure.
        EXPECT_EQ(fresh.Hits(c.path), 1u);
        EXPECT_FALSE(ch.IsOnline);
      } else {
        EXPECT_EQ(fresh.Hits(c.path), c.hits);
        EXPECT_EQ(ch.IsOnline, c.online);
        EXPECT_EQ(ch.Status, c.status);
      }
    }
  }
}

// A Retry-After of two seconds holds the retry back that long, and while it
// waits the only slot serves the other channels.
TEST(Retries, RetryAfterIsHonouredAndTheWaitHoldsNoSlot) {
  CountingServer s([](const CountingServer::Request& r) {
    // Only the first request is refused; the retry falls through to the normal answer.
    if (r.Path == "/busy" && r.Nth == 1)
      return Reply::Bytes(
          "HTTP/1.1 503 Busy\r\nRetry-After: 2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return Reply::Bytes(rawResponse(206, "video/mp2t", tsBytes(512)));
  });
  std::vector<std::string> urls = {s.Url("/busy")};
  for (int i = 0; i < 5; ++i) urls.push_back(s.Url("/fast/" + std::to_string(i)));
  TestRun run;
  // With a single slot the requests reach the server one after another, so their order shows what
  // the slot was doing.
  run.Options.Probe.Parallel = 1;
  run.Options.Probe.Retries = 1;
  Playlist out = checker::CheckChannels(run.Context(), parsed(playlistOf(urls), nullptr));
  EXPECT_EQ(out.OnlineCount, 6);

  const auto seen = s.Requests();
  // Six channels and one retry.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.front().Path, "/busy");
  EXPECT_EQ(seen.back().Path, "/busy");
  // Skips the first and the last request, leaving the five between them. If the wait held the
  // slot, the second /busy would come before these.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].Path.rfind("/fast/", 0), 0u);
  // Allows 50 ms less than the two seconds asked for. The fast channels are answered without
  // delay, so they cannot account for a gap this long by themselves.
  EXPECT_GE(seen.back().At - seen.front().At, 1950ms);
}

}  // namespace
