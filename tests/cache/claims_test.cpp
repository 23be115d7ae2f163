// Playlist claims against a real redis-server of the test's own: the keys
// they leave, who may delete them, their renewal, the selection and the pass
// that use them, and a server that goes away.
#include "cache/redis_claims.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/redis_client.hpp"
#include "checker/cache_io.hpp"
#include "checker/driver.hpp"
#include "checker/selection.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"
#include "playlist/sources.hpp"
#include "support/log_capture.hpp"
#include "support/redis.hpp"
#include "support/run_context.hpp"
#include "support/temp_dir.hpp"

namespace cache = chanvet::cache;
namespace checker = chanvet::checker;
namespace logger = chanvet::logger;
using chanvet::playlist::Playlist;
using Outcome = chanvet::cache::Claims::Outcome;
using namespace chanvet::testing;
using namespace std::chrono_literals;

namespace {

// Whether `s` is `prefix` followed by `n` (or, with n 0, one or more) of the
// characters in `set`.
bool prefixThen(const std::string& s, const std::string& prefix, const std::string& set,
                std::size_t n = 0) {
  if (s.rfind(prefix, 0) != 0) return false;
  const std::string rest = s.substr(prefix.size());
  if (rest.empty() || (n != 0 && rest.size() != n)) return false;
  return rest.find_first_not_of(set) == std::string::npos;
}

constexpr std::uint64_t kCacheDb = 3;
constexpr std::uint64_t kClaimsDb = 4;

class ClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::Init(false);
    ASSERT_TRUE(server_.running()) << "could not start redis-server";
    cfg_.IsEnabled = true;
    cfg_.Host = "127.0.0.1";
    cfg_.Port = static_cast<std::uint64_t>(server_.port());
    cfg_.Db = kCacheDb;
    cfg_.Ttl = 1800;
    cfg_.Claims = true;
    cfg_.ClaimsDb = kClaimsDb;
    cfg_.ClaimLeaseMs = 60000;
  }
  void TearDown() override { run_.Claims.reset(); }

  std::unique_ptr<cache::Claims> startClaims() { return cache::StartClaims(cfg_); }
  // Cache and claims of the worker under test, as app::Init makes them.
  void startWorker() {
    run_.Cache = cfg_;
    run_.Client = cache::Init(run_.Cache);
    run_.Cache.IsActive = run_.Client->Active();
    ASSERT_TRUE(run_.Cache.IsActive);
    run_.Claims = startClaims();
    ASSERT_NE(run_.Claims, nullptr) << log_.Joined();
  }

  RawRedis claimsDb() { return RawRedis("127.0.0.1", server_.port(), "", kClaimsDb); }
  RawRedis cacheDb() { return RawRedis("127.0.0.1", server_.port(), "", kCacheDb); }

  OwnRedis server_;
  chanvet::config::CacheConfig cfg_;
  TestRun run_;
  LogCapture log_;
};

TEST_F(ClaimsTest, StartUpChecksTheSettingsAndSaysWhoClaims) {
  struct Case {
    const char* name;
    std::uint64_t claimsDb, leaseMs;
    std::string refusal;  // empty: claims start
  };
  const std::string off = "Error with playlist claims, going on without them: ";
  const std::vector<Case> cases = {
      {"the cache's own database", kCacheDb, 60000,
       off + "CACHE_CLAIMS_DB must name another database than CACHE_DB"},
      {"lease too short", kClaimsDb, 99,
       off + "CACHE_CLAIM_LEASE_MS must be between 100 and 86400000"},
      {"lease too long", kClaimsDb, 86400001,
       off + "CACHE_CLAIM_LEASE_MS must be between 100 and 86400000"},
      {"database the server lacks", 16, 60000, off + "ERR DB index is out of range"},
      {"shortest lease", kClaimsDb, 100, ""},
      {"database 0 after the cache's", 0, 60000, ""},
  };
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    cfg_.ClaimsDb = c.claimsDb;
    cfg_.ClaimLeaseMs = c.leaseMs;
    auto claims = startClaims();
    ASSERT_EQ(log_.Lines().size(), 1u) << log_.Joined();
    if (!c.refusal.empty()) {
      EXPECT_EQ(claims, nullptr);
      EXPECT_EQ(log_.Lines()[0], c.refusal);
      continue;
    }
    ASSERT_NE(claims, nullptr);
    EXPECT_TRUE(prefixThen(claims->Token(),
                           std::string(host) + ":" + std::to_string(::getpid()) + ":",
                           "0123456789abcdef", 16))
        << claims->Token();
    EXPECT_EQ(log_.Lines()[0], "Claiming playlists in cache DB " + std::to_string(c.claimsDb) +
                                   " as " + claims->Token() + ", lease " +
                                   std::to_string(c.leaseMs) + " ms");
  }
  // two workers of one process still tell their claims apart
  EXPECT_NE(startClaims()->Token(), startClaims()->Token());
}

TEST_F(ClaimsTest, ClaimLivesInItsOwnDatabaseUntilTheHolderReleasesIt) {
  startWorker();
  RawRedis claims = claimsDb();
  ASSERT_EQ(run_.Claims->Claim("news"), Outcome::Claimed);
  EXPECT_EQ(claims.get("claim:news"), run_.Claims->Token());
  const long long pttl = claims.integer({"pttl", "claim:news"});
  EXPECT_GT(pttl, 50000);
  EXPECT_LE(pttl, 60000);
  // the readers of the cache see nothing of it
  EXPECT_TRUE(checker::detail::getCachedCodes(run_.Context()).empty());
  EXPECT_EQ(cacheDb().integer({"dbsize"}), 0);
  EXPECT_EQ(checker::detail::getClaimedCodes(run_.Context()),
            (std::unordered_set<std::string>{"news"}));

  run_.Claims->Release("news", true);
  EXPECT_FALSE(claims.get("claim:news").has_value());
  // the check is recorded for the other workers, and lives as the record does
  const auto mark = claims.get("checked:news");
  ASSERT_TRUE(mark.has_value());
  // the server's time in microseconds
  EXPECT_TRUE(prefixThen(*mark, "", "0123456789")) << *mark;
  EXPECT_GE(mark->size(), 16u) << *mark;
  const long long ttl = claims.integer({"ttl", "checked:news"});
  EXPECT_GT(ttl, 1790);
  EXPECT_LE(ttl, 1800);
  EXPECT_TRUE(run_.Claims->On());
  EXPECT_EQ(log_.CountPrefix("Error with playlist claims"), 0) << log_.Joined();
}

TEST_F(ClaimsTest, ClaimOfAnotherWorkerIsNeverDeleted) {
  startWorker();
  RawRedis claims = claimsDb();

  // held by someone else from the start
  claims.cmd({"set", "claim:held", "other-worker", "px", "30000"});
  EXPECT_EQ(run_.Claims->Claim("held"), Outcome::HeldByOther);
  run_.Claims->Release("held", true);
  EXPECT_EQ(claims.get("claim:held"), "other-worker");

  // ours, then run out and taken by someone else while we were checking
  cfg_.ClaimLeaseMs = 300;
  auto shortLease = startClaims();
  ASSERT_EQ(shortLease->Claim("lapsed"), Outcome::Claimed);
  claims.cmd({"set", "claim:lapsed", "other-worker", "px", "5000"});
  // several renewals fall due meanwhile: none may touch the other's lease
  std::this_thread::sleep_for(400ms);
  const long long pttl = claims.integer({"pttl", "claim:lapsed"});
  EXPECT_GT(pttl, 4000);
  EXPECT_LE(pttl, 4600);
  shortLease->Release("lapsed", true);
  EXPECT_EQ(claims.get("claim:lapsed"), "other-worker");
  EXPECT_EQ(log_.Count("The claim on playlist [lapsed] had run out before its release"), 1)
      << log_.Joined();
}

TEST_F(ClaimsTest, RenewalKeepsTheClaimWhileTheCheckRuns) {
  cfg_.ClaimLeaseMs = 300;
  startWorker();
  RawRedis claims = claimsDb();
  ASSERT_EQ(run_.Claims->Claim("long"), Outcome::Claimed);
  // a check that takes many leases
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(claims.get("claim:long"), run_.Claims->Token()) << "after " << (i + 1) * 250 << " ms";
  }
  run_.Claims->Release("long", true);
  EXPECT_FALSE(claims.get("claim:long").has_value());
  // no renewal after the release
  ASSERT_EQ(run_.Claims->Claim("next"), Outcome::Claimed);
  run_.Claims->Release("next", false);
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(claims.get("claim:next").has_value());
  EXPECT_EQ(log_.Count("The claim on playlist [long] had run out before its release"), 0);
}

TEST_F(ClaimsTest, PlaylistCheckedByAnotherWorkerDuringThePassIsSkipped) {
  startWorker();
  auto other = startClaims();
  ASSERT_NE(other, nullptr);
  RawRedis claims = claimsDb();
  run_.Claims->BeginPass();
  other->BeginPass();

  ASSERT_EQ(other->Claim("x"), Outcome::Claimed);
  EXPECT_EQ(run_.Claims->Claim("x"), Outcome::HeldByOther);
  other->Release("x", true);
  // free again, but checked since our pass began
  EXPECT_EQ(run_.Claims->Claim("x"), Outcome::CheckedByOther);
  EXPECT_FALSE(claims.get("claim:x").has_value());  // given back at once

  // a check whose result was not cached does not count
  ASSERT_EQ(other->Claim("y"), Outcome::Claimed);
  other->Release("y", false);
  EXPECT_FALSE(claims.get("checked:y").has_value());
  EXPECT_EQ(run_.Claims->Claim("y"), Outcome::Claimed);
  run_.Claims->Release("y", true);

  // in our next pass, a check of the previous pass is no reason to skip
  std::this_thread::sleep_for(2ms);
  run_.Claims->BeginPass();
  EXPECT_EQ(run_.Claims->Claim("x"), Outcome::Claimed);
  run_.Claims->Release("x", true);
  // nor is our own check of that pass
  EXPECT_EQ(run_.Claims->Claim("y"), Outcome::Claimed);
  run_.Claims->Release("y", true);
}

TEST_F(ClaimsTest, ServerGoneTurnsClaimsOffOnce) {
  startWorker();
  server_.stop();
  EXPECT_EQ(run_.Claims->Claim("a"), Outcome::Unclaimed);
  EXPECT_FALSE(run_.Claims->On());
  EXPECT_EQ(run_.Claims->Claim("b"), Outcome::Unclaimed);
  run_.Claims->Release("b", true);
  run_.Claims->BeginPass();
  EXPECT_TRUE(run_.Claims->Held().empty());
  EXPECT_EQ(log_.Count("Error with playlist claims, going on without them: dial tcp 127.0.0.1:" +
                       std::to_string(server_.port()) + ": Connection refused"),
            1)
      << log_.Joined();
  EXPECT_EQ(log_.CountPrefix("Error with playlist claims"), 1) << log_.Joined();
}

// The registry a..e in a private directory, their playlists empty files.
class ClaimedRegistryTest : public ClaimsTest {
 protected:
  void SetUp() override {
    ClaimsTest::SetUp();
    std::ofstream ini(dir_.file("playlists.ini"));
    for (const char* code : {"a", "b", "c", "d", "e"}) {
      dir_.write(std::string(code) + ".m3u", "#EXTM3U\n");
      ini << "[" << code << "]\nsrc = -f\npls = " << dir_.file(std::string(code) + ".m3u")
          << "\n\n";
    }
    ini.close();
    run_.Options.Inputs.IniPath = dir_.file("playlists.ini");
    run_.Options.Inputs.TagsPath = dir_.file("no-tags.json");
  }

  // b claimed by another worker, d cached.
  void claimAndCache() {
    startWorker();
    claimsDb().cmd({"set", "claim:b", "other-worker", "px", "60000"});
    Playlist d;
    d.Code = "d";
    checker::detail::cachePlaylist(run_.Context(), d);
  }
  void passUnderClaims();
  std::vector<std::string> codesOf(const std::vector<Playlist>& lists) {
    std::vector<std::string> codes;
    for (const auto& p : lists) codes.push_back(p.Code);
    std::sort(codes.begin(), codes.end());
    return codes;
  }

  TempDir dir_;
};

TEST_F(ClaimedRegistryTest, SelectionLeavesClaimedPlaylistsToTheirHolders) {
  claimAndCache();
  log_.Clear();
  EXPECT_EQ(codesOf(checker::PrepareListsToCheck(run_.Context(), {}, {}, {}).Lists),
            (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(log_.Count("Found 1 cached playlists"), 1) << log_.Joined();
  EXPECT_EQ(log_.Count("Found 1 playlists claimed by other workers"), 1) << log_.Joined();

  // --random samples among the playlists nobody holds
  const std::set<std::string> free = {"a", "c", "e"};
  run_.Options.Inputs.RandomCount = 2;
  for (int i = 0; i < 20; ++i) {
    const auto codes = codesOf(checker::PrepareListsToCheck(run_.Context(), {}, {}, {}).Lists);
    ASSERT_EQ(codes.size(), 2u);
    for (const auto& c : codes) EXPECT_EQ(free.count(c), 1u) << c;
  }
  // --code lists what it names; the claim is met at the check
  EXPECT_EQ(codesOf(checker::PrepareListsToCheck(run_.Context(), {}, {}, {"b", "d"}).Lists),
            (std::vector<std::string>{"b", "d"}));
}

TEST_F(ClaimedRegistryTest, PassChecksOnlyUnderClaims) { passUnderClaims(); }

// With claims a worker holds one claim at a time: --parallel-playlists
// leaves the pass one playlist after another, with the same outcome.
TEST_F(ClaimedRegistryTest, PassWithClaimsTakesOnePlaylistAtATime) {
  run_.Options.Probe.ParallelPlaylists = 0;
  passUnderClaims();
}

// The pass with claims: a checked under its claim, b skipped (another
// worker holds it), f (a missing file) released as checked, the file
// playlist never claimed.
void ClaimedRegistryTest::passUnderClaims() {
  claimAndCache();
  // a file playlist has no code and is never claimed; f's file is missing
  dir_.write("loose.m3u", "#EXTM3U\n");
  std::vector<Playlist> lists;
  for (const char* code : {"a", "b", "f"}) {
    Playlist p;
    p.Code = code;
    p.Source = "-f";
    p.Url = dir_.file(std::string(code) + ".m3u");
    lists.push_back(p);
  }
  lists.push_back(chanvet::playlist::MakeFromFile(dir_.file("loose.m3u")).Value);
  log_.Clear();
  const auto result = checker::CheckPlaylists(run_.Context(), lists);
  EXPECT_EQ(result.Online, 2);   // a and the file playlist
  EXPECT_EQ(result.Offline, 1);  // f
  EXPECT_EQ(log_.Count("[002/004] Playlist [b] is claimed by another worker, skipping"), 1)
      << log_.Joined();
  EXPECT_EQ(log_.Count("Cached sucessfully"), 3) << log_.Joined();
  EXPECT_EQ(lists[1].CheckedAt, 0);  // b left as it was

  RawRedis claims = claimsDb();
  EXPECT_EQ(claims.get("claim:b"), "other-worker");
  for (const char* code : {"a", "f"}) {
    EXPECT_FALSE(claims.get(std::string("claim:") + code).has_value()) << code;
    EXPECT_TRUE(claims.get(std::string("checked:") + code).has_value()) << code;
  }
  // nothing under the empty code in the claims database
  EXPECT_EQ(claims.integer({"exists", "claim:", "checked:"}), 0);
  EXPECT_EQ(claims.integer({"dbsize"}), 3);
}

}  // namespace
