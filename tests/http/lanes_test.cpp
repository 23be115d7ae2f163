// Which request a probe loop takes next: every index once, the requests of
// one origin in one lane, lanes taken over when their loop is done.
#include "http/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

Lanes make(const std::vector<std::string>& u, std::size_t lanes) {
  return Lanes(u.size(), lanes, [&](std::size_t i) { return std::string_view(u[i]); });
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

// The last index of each origin in its lane, and only that one, says that
// its connection is of no more use; the same origin is always in the same
// lane, so that is the origin's last index of all.
TEST(Lanes, TheLastIndexOfAnOriginIsMarked) {
  const std::vector<std::string> u = {
      "http://a/1", "http://b/1", "http://a/2",    "https://a/3",  // https://a is another origin
      "http://c/1", "http://b/2", "http://a:80/4", "http://a/5",  "no scheme",
  };
  for (std::size_t lanes : {1u, 2u, 5u}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    Lanes work = make(u, lanes);
    for (std::size_t i = 0; i < u.size(); ++i) {
      bool later = false;
      for (std::size_t j = i + 1; j < u.size(); ++j) later |= OriginOf(u[j]) == OriginOf(u[i]);
      EXPECT_EQ(work.LastOfOrigin(i), !later) << u[i];
    }
    EXPECT_FALSE(work.LastOfOrigin(u.size()));
  }
}

TEST(Lanes, NothingToTake) {
  Lanes work(0, 4, [](std::size_t) { return std::string_view(); });
  EXPECT_EQ(work.Take(0), 0u);
  EXPECT_EQ(work.Take(3), 0u);
}

}  // namespace
