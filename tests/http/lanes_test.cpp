// Which request a probe loop takes next: every index once, the requests of
// one origin in one lane, lanes taken over when their loop is done.
#include "http/probe/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/probe/run.hpp"
#include "support/http_server.hpp"
#include "support/probe_settings.hpp"

namespace {

using chanvet::http::Lanes;
using chanvet::http::OriginOf;

TEST(OriginOf, IsTheSchemeAndAuthority) {
  const struct {
    const char* Url;
    const char* Origin;
  } cases[] = {
      {"https://cdn.example.com:8443/live/1.m3u8?t=1", "https://cdn.example.com:8443"},
      {"http://example.com", "http://example.com"},
      {"http://example.com?x=1", "http://example.com"},
      {"http://example.com#top", "http://example.com"},
      {"http://user:pw@example.com/a", "http://user:pw@example.com"},
      {"example.com/no/scheme", "example.com/no/scheme"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.Url), c.Origin) << c.Url;
}

// `n` URLs over `origins` origins, the origins interleaved.
std::vector<std::string> urls(std::size_t n, std::size_t origins) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back("https://o" + std::to_string(i % origins) + ".example:443/c/" +
                  std::to_string(i));
  return out;
}

Lanes make(const std::vector<std::string>& u, std::size_t lanes, std::size_t window = 1000) {
  return Lanes(u.size(), lanes, window, [&](std::size_t i) { return std::string_view(u[i]); });
}

// What one taker gets from a fresh layout, cut where the indices stop
// rising: a piece per lane it took from.
std::vector<std::vector<std::size_t>> takeAll(const std::vector<std::string>& u, std::size_t lanes,
                                              std::size_t own) {
  Lanes work = make(u, lanes);
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t i = work.Take(own); i < work.Count(); i = work.Take(own)) {
    if (runs.empty() || i < runs.back().back()) runs.emplace_back();
    runs.back().push_back(i);
  }
  EXPECT_EQ(work.Take(own), work.Count()) << "handed out again after the end";
  return runs;
}

// One taker: its own lane first, then each other lane in turn; within a lane
// the indices keep their order, and an origin is never in two lanes.
TEST(Lanes, ALoopTakesItsOwnLaneFirstThenTheOthers) {
  const auto u = urls(2000, 1000);  // no lane is left empty
  for (std::size_t lanes : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    const auto byLane = takeAll(u, lanes, 0);
    ASSERT_EQ(byLane.size(), lanes);
    std::map<std::string, std::size_t> laneOf;
    std::vector<int> seen(u.size());
    for (std::size_t k = 0; k < lanes; ++k) {
      for (std::size_t i : byLane[k]) {
        ++seen.at(i);
        const auto [at, fresh] = laneOf.emplace(std::string(OriginOf(u[i])), k);
        EXPECT_EQ(at->second, k) << u[i] << " in two lanes";
      }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "index " << i;
    // another loop starts at its own lane and goes round
    const std::size_t own = lanes - 1;
    const auto fromOwn = takeAll(u, lanes, own);
    ASSERT_EQ(fromOwn.size(), lanes);
    for (std::size_t k = 0; k < lanes; ++k) EXPECT_EQ(fromOwn[k], byLane[(own + k) % lanes]);
  }
}

// Many loops at once, a lane each and more loops than lanes: each index is
// handed out exactly once, and one origin alone still reaches every loop.
TEST(Lanes, EveryIndexGoesOnceToOneOfManyLoops) {
  for (std::size_t origins : {1u, 7u, 1000u}) {
    SCOPED_TRACE(std::to_string(origins) + " origins");
    const auto u = urls(20000, origins);
    Lanes work = make(u, 6);
    constexpr std::size_t kLoops = 8;
    std::vector<std::vector<std::size_t>> got(kLoops);
    {
      std::vector<std::jthread> loops;
      for (std::size_t k = 0; k < kLoops; ++k)
        loops.emplace_back([&, k] {
          for (std::size_t i = work.Take(k); i < work.Count(); i = work.Take(k))
            got[k].push_back(i);
        });
    }
    std::vector<int> seen(u.size());
    for (const auto& g : got)
      for (std::size_t i : g) ++seen[i];
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "index " << i;
  }
}

// A request's connection is closed when done unless its origin comes again
// in its lane within the window: with one lane, places are indices; with
// more, a window wider than the list leaves only each origin's last index
// (an origin is always in the same lane).
TEST(Lanes, AConnectionIsKeptForAnOriginThatComesSoon) {
  const std::vector<std::string> u = {
      "http://a/1", "http://b/1", "http://a/2",    "https://a/3",  // https://a is another origin
      "http://c/1", "http://b/2", "http://a:80/4",                 // and so is http://a:80
      "http://a/5", "no scheme",  "http://c/2",    "http://d/1",  "http://d/2",
  };
  const auto closes = [&](const Lanes& work) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < u.size(); ++i)
      if (work.CloseAfter(i)) out.push_back(i);
    EXPECT_FALSE(work.CloseAfter(u.size()));
    return out;
  };
  // a/1 -> a/2 two places on, a/2 -> a/5 five, b/1 -> b/2 four, c/1 -> c/2
  // five, d/1 -> d/2 one
  EXPECT_EQ(closes(make(u, 1, 2)), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
  EXPECT_EQ(closes(make(u, 1, 4)), (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9, 11}));
  EXPECT_EQ(closes(make(u, 1, 5)), (std::vector<std::size_t>{3, 5, 6, 7, 8, 9, 11}));
  for (std::size_t lanes : {1u, 2u, 5u}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    EXPECT_EQ(closes(make(u, lanes, 1000)), (std::vector<std::size_t>{3, 5, 6, 7, 8, 9, 11}));
  }
}

TEST(Lanes, NothingToTake) {
  Lanes work(0, 4, 10, [](std::size_t) { return std::string_view(); });
  EXPECT_EQ(work.Take(0), 0u);
  EXPECT_EQ(work.Take(3), 0u);
}

// A loop keeps an origin's connection for the origin's next channel, also
// when it has a single slot that takes two origins in turn: one connection
// to each for all their channels.
TEST(LanesProbes, OneSlotOverTwoOriginsInTurnKeepsBothConnections) {
  struct Origin {
    std::mutex Mu;
    std::set<int> Ports;  // of the connections it was asked on
    chanvet::testing::LocalServer Srv;
  };
  Origin origins[2];
  for (Origin& o : origins) {
    o.Srv->set_keep_alive_max_count(1000);
    o.Srv->Get("/s", [&o](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(o.Mu);
        o.Ports.insert(req.remote_port);
      }
      res.set_content("stream", "video/mp2t");
    });
    o.Srv.Start();
  }
  struct Handler final : chanvet::http::ProbeHandler {
    std::vector<std::string> Urls;
    std::vector<long> Status;
    const std::string& Url(std::size_t i) override { return Urls.at(i); }
    void Done(std::size_t i, const chanvet::http::ProbeAnswer& a) override {
      Status.at(i) = a.status;
    }
  } h;
  for (int i = 0; i < 20; ++i) h.Urls.push_back(origins[i % 2].Srv.Url("/s"));
  h.Status.assign(h.Urls.size(), 0);
  {
    chanvet::http::ProbeRun run(h.Urls.size(),
                                chanvet::testing::PlainProbes(1, std::chrono::seconds(10)), h);
  }
  for (long status : h.Status) EXPECT_EQ(status, 206);
  for (Origin& o : origins) {
    std::lock_guard lock(o.Mu);
    EXPECT_EQ(o.Ports.size(), 1u) << "connections to " << o.Srv.Url("/");
  }
}

}  // namespace
