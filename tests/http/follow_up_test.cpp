// Follow-ups of the probe loop: further requests of one index sent in its
// slot after an answer, with the rest of the index's time limit, the
// entry's headers, their own ranges and body sizes, at most four in all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/probe/run.hpp"
#include "support/http_server.hpp"

namespace {

using chanvet::http::ProbeAnswer;
using chanvet::http::ProbeFollowUp;
using chanvet::http::ProbeSettings;
using chanvet::testing::LocalServer;
using namespace std::chrono_literals;

// What the server saw of one request.
struct Hit {
  std::string Path;
  std::string Range;  // the Range header, empty without one
  std::string Agent;
  std::string Referer;
};

class Origin {
 public:
  Origin() {
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mu_);
      hits_.push_back({req.path, req.get_header_value("Range"), req.get_header_value("User-Agent"),
                       req.get_header_value("Referer")});
    };
    // /n/K: K bytes of 'x', the whole of them whatever the range
    s_->Get(R"(/n/(\d+))", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    s_->Get(R"(/slow/(\d+))", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(req.matches[1])));
      res.set_content("late", "text/plain");
    });
    s_->Get("/moved", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/n/10");
    });
    s_.Start();
  }
  std::string Url(const std::string& path) const { return s_.Url(path); }
  std::vector<Hit> Hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }

 private:
  std::mutex mu_;
  std::vector<Hit> hits_;
  // Last: stopped first, so that no handler still running records into a
  // vector already gone (a probe that timed out leaves /slow/ sleeping).
  LocalServer s_{8};
};

// What the handler saw at each end, and a script of follow-ups.
struct Seen {
  unsigned Number = 0;
  ProbeAnswer::Kind Kind = ProbeAnswer::Kind::NotBuilt;
  long Status = 0;
  std::size_t BodySize = 0;
  bool Whole = false;
  std::string FinalUrl;
  chanvet::http::Failure Failure = chanvet::http::Failure::None;
};

struct Script final : chanvet::http::ProbeHandler {
  std::vector<std::string> urls;
  // follow-ups of every index, in order; asked while any is left
  std::vector<ProbeFollowUp> chain;
  std::string extras;                           // the entry's own header lines
  std::map<std::size_t, std::string> extrasOf;  // those of one index instead
  std::size_t urlLength = std::string::npos;
  std::mutex mu;
  std::map<std::size_t, std::vector<Seen>> seen;  // every answer Follow saw, then Done's
  std::map<std::size_t, int> done;

  const std::string& Url(std::size_t i) override { return urls.at(i); }
  chanvet::http::ProbeExtras Extras(std::size_t i) override {
    const auto own = extrasOf.find(i);
    return {own != extrasOf.end() ? own->second : extras, urlLength};
  }

  static Seen of(unsigned number, const ProbeAnswer& a) {
    return {number, a.kind, a.status, a.body.size(), a.whole, std::string(a.finalUrl), a.failure};
  }
  bool Follow(std::size_t i, unsigned number, const ProbeAnswer& a, ProbeFollowUp& next) override {
    std::lock_guard lock(mu);
    seen[i].push_back(of(number, a));
    if (number > chain.size()) return false;
    next = chain[number - 1];
    return true;
  }
  void Done(std::size_t i, const ProbeAnswer& a) override {
    std::lock_guard lock(mu);
    ++done[i];
    seen[i].push_back(of(0, a));
  }
};

ProbeSettings followSettings(std::chrono::milliseconds limit = 5000ms) {
  ProbeSettings s;
  s.Routines = 2;
  s.Timeout = limit;
  s.FollowUps = true;
  return s;
}

ProbeFollowUp followUp(std::string url, bool ranged, std::int64_t from, std::int64_t to,
                       std::size_t keep) {
  ProbeFollowUp f;
  f.Url = std::move(url);
  f.Ranged = ranged;
  f.From = from;
  f.To = to;
  f.Keep = keep;
  return f;
}

TEST(FollowUps, SentInOrderWithTheirRangesAndBodies) {
  Origin o;
  Script h;
  h.urls = {o.Url("/moved")};
  h.chain = {
      followUp(o.Url("/n/300000"), false, 0, -1, chanvet::http::kFollowBodyLimit),
      followUp(o.Url("/n/2000000"), false, 0, -1, chanvet::http::kFollowBodyLimit),
      followUp(o.Url("/n/400"), true, 100, 149, 512),
  };
  { chanvet::http::ProbeRun run(1, followSettings(), h); }
  const auto hits = o.Hits();
  ASSERT_EQ(hits.size(), 5u);  // the redirect's hop, then the four requests
  EXPECT_EQ(hits[0].Path, "/moved");
  EXPECT_EQ(hits[0].Range, "bytes=0-511");
  EXPECT_EQ(hits[1].Path, "/n/10");
  EXPECT_EQ(hits[2].Path, "/n/300000");
  EXPECT_EQ(hits[2].Range, "");
  EXPECT_EQ(hits[3].Path, "/n/2000000");
  EXPECT_EQ(hits[4].Path, "/n/400");
  EXPECT_EQ(hits[4].Range, "bytes=100-149");

  const auto& s = h.seen[0];
  ASSERT_EQ(s.size(), 4u);  // Follow for 1, 2 and 3; the fourth goes to Done alone
  EXPECT_EQ(h.done[0], 1);
  EXPECT_EQ(s[0].Number, 1u);
  EXPECT_EQ(s[0].FinalUrl, o.Url("/n/10"));
  EXPECT_TRUE(s[0].Whole);
  EXPECT_EQ(s[1].BodySize, 300000u);
  EXPECT_TRUE(s[1].Whole);
  // past the limit: cut off there, and not whole
  EXPECT_EQ(s[2].BodySize, chanvet::http::kFollowBodyLimit);
  EXPECT_FALSE(s[2].Whole);
  EXPECT_EQ(s[3].Number, 0u);
  EXPECT_EQ(s[3].Kind, ProbeAnswer::Kind::Answered);
  EXPECT_EQ(s[3].Status, 206);
  EXPECT_EQ(s[3].BodySize, 50u);
}

TEST(FollowUps, FourRequestsAtMost) {
  Origin o;
  Script h;
  h.urls = {o.Url("/n/5"), o.Url("/n/6")};
  for (int k = 0; k < 6; ++k) h.chain.push_back(followUp(o.Url("/n/7"), true, 0, -1, 512));
  { chanvet::http::ProbeRun run(2, followSettings(), h); }
  EXPECT_EQ(o.Hits().size(), 8u);
  for (std::size_t i : {0u, 1u}) {
    ASSERT_EQ(h.seen[i].size(), 4u) << i;
    EXPECT_EQ(h.seen[i][2].Number, 3u);
    EXPECT_EQ(h.done[i], 1);
  }
}

TEST(FollowUps, TheTimeLimitCoversTheWholeChain) {
  // each request alone fits in the limit; both together do not
  Origin o;
  Script h;
  h.urls = {o.Url("/slow/300")};
  h.chain = {followUp(o.Url("/slow/900"), false, 0, -1, 512)};
  { chanvet::http::ProbeRun run(1, followSettings(1000ms), h); }
  const auto& s = h.seen[0];
  ASSERT_FALSE(s.empty());
  if (s[0].Kind != ProbeAnswer::Kind::Answered)
    GTEST_SKIP() << "the machine was too busy: the first answer took the whole limit";
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].Kind, ProbeAnswer::Kind::SendFailed);
  EXPECT_EQ(s[1].Failure, chanvet::http::Failure::Timeout);
}

TEST(FollowUps, EveryRequestSendsTheEntrysHeaders) {
  Origin o;
  Script h;
  h.urls = {o.Url("/n/5|User-Agent=Box")};
  h.urlLength = o.Url("/n/5").size();
  h.extras = "User-Agent: Box/1.0\nReferer: http://portal.test/\n";
  h.chain = {followUp(o.Url("/moved"), false, 0, -1, 4096),
             followUp(o.Url("/n/9"), true, 0, -1, 512)};
  ProbeSettings s = followSettings();
  s.EntryHeaders = true;
  { chanvet::http::ProbeRun run(1, s, h); }
  const auto hits = o.Hits();
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].Path, "/n/5");
  for (const Hit& hit : hits) {
    EXPECT_EQ(hit.Agent, "Box/1.0") << hit.Path;
    EXPECT_EQ(hit.Referer, "http://portal.test/") << hit.Path;
  }
  EXPECT_EQ(hits[1].Range, "");
  EXPECT_EQ(hits[3].Range, "bytes=0-511");
}

// One slot serves all: each answer names its own final URL, a redirect's
// target where there was one.
TEST(FollowUps, FinalUrlsOfAReusedSlot) {
  Origin o;
  Script h;
  h.urls = {o.Url("/n/1"), o.Url("/moved"), o.Url("/n/3")};
  h.chain = {followUp(o.Url("/n/4"), false, 0, -1, 512)};
  ProbeSettings s = followSettings();
  s.Routines = 1;
  { chanvet::http::ProbeRun run(3, s, h); }
  const std::vector<std::string> want[] = {{o.Url("/n/1"), o.Url("/n/4")},
                                           {o.Url("/n/10"), o.Url("/n/4")},
                                           {o.Url("/n/3"), o.Url("/n/4")}};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(h.seen[i].size(), 3u);  // Follow of each answer, then Done
    EXPECT_EQ(h.seen[i][0].FinalUrl, want[i][0]) << i;
    EXPECT_EQ(h.seen[i][1].FinalUrl, want[i][1]) << i;
  }
}

TEST(FollowUps, ABadFollowUpUrlEndsTheIndex) {
  Origin o;
  Script h;
  h.urls = {o.Url("/n/5")};
  h.chain = {followUp("http://[::1", false, 0, -1, 512)};
  { chanvet::http::ProbeRun run(1, followSettings(), h); }
  ASSERT_EQ(h.seen[0].size(), 2u);
  EXPECT_EQ(h.seen[0][1].Kind, ProbeAnswer::Kind::NotBuilt);
  EXPECT_EQ(o.Hits().size(), 1u);
}

// A follow-up that ends before it is sent drops the entry's header list; the
// next request of the slot must not be sent with the list freed (a
// use-after-free the sanitizers catch) nor carry the last entry's headers.
TEST(FollowUps, AnUnsentFollowUpLeavesNoHeadersBehind) {
  Origin o;
  Script h;
  h.urls = {o.Url("/n/5"), o.Url("/n/6")};
  h.extrasOf = {{0, "Referer: http://portal.test/\n"}, {1, ""}};
  h.chain = {followUp("http://[::1", false, 0, -1, 512)};
  ProbeSettings s = followSettings();
  s.Routines = 1;
  s.EntryHeaders = true;
  { chanvet::http::ProbeRun run(2, s, h); }
  const auto hits = o.Hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].Referer, "http://portal.test/");
  EXPECT_EQ(hits[1].Path, "/n/6");
  EXPECT_EQ(hits[1].Referer, "");
  ASSERT_EQ(h.seen[0].size(), 2u);
  EXPECT_NE(h.seen[0][1].Kind, ProbeAnswer::Kind::Answered);
}

TEST(FollowUps, NotAskedWithoutTheSetting) {
  Origin o;
  Script h;
  h.urls = {o.Url("/n/5"), o.Url("/n/600")};
  h.chain = {followUp(o.Url("/n/7"), false, 0, -1, 512)};
  ProbeSettings s = followSettings();
  s.FollowUps = false;
  { chanvet::http::ProbeRun run(2, s, h); }
  EXPECT_EQ(o.Hits().size(), 2u);
  for (std::size_t i : {0u, 1u}) {
    ASSERT_EQ(h.seen[i].size(), 1u);  // Done's only
    EXPECT_EQ(h.seen[i][0].FinalUrl, "");
    EXPECT_FALSE(h.seen[i][0].Whole);
  }
  EXPECT_EQ(h.seen[1][0].BodySize, chanvet::http::kProbeBodyLimit);
}

}  // namespace
