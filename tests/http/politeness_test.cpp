// The pieces of polite probing on their own: which ends are tried again and
// after what pause, the per-host gate handing a host's place over, and how
// many probes an open-files limit holds (and raising that limit).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "http/probe/host_limits.hpp"
#include "http/probe/open_files.hpp"
#include "http/probe/retry.hpp"

namespace {

using chanvet::http::HostLimits;
using namespace std::chrono_literals;

TEST(Retry, WhichEndsAreTriedAgain) {
  using chanvet::http::IsRetryable;
  for (long status : {429L, 502L, 503L, 504L}) EXPECT_TRUE(IsRetryable(CURLE_OK, status)) << status;
  for (long status : {200L, 206L, 302L, 400L, 403L, 404L, 500L, 501L, 505L})
    EXPECT_FALSE(IsRetryable(CURLE_OK, status)) << status;
  // a final answer decides even when the transfer failed after it
  EXPECT_FALSE(IsRetryable(CURLE_OPERATION_TIMEDOUT, 200));
  EXPECT_TRUE(IsRetryable(CURLE_WRITE_ERROR, 503));
  for (CURLcode rc :
       {CURLE_OPERATION_TIMEDOUT, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_GOT_NOTHING})
    EXPECT_TRUE(IsRetryable(rc, 0)) << rc;
  for (CURLcode rc :
       {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST, CURLE_PEER_FAILED_VERIFICATION,
        CURLE_TOO_MANY_REDIRECTS, CURLE_UNSUPPORTED_PROTOCOL})
    EXPECT_FALSE(IsRetryable(rc, 0)) << rc;
}

TEST(Retry, RetryAfterValues) {
  using chanvet::http::ParseRetryAfter;
  const std::int64_t now = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  EXPECT_EQ(ParseRetryAfter("120", now), 120);
  EXPECT_EQ(ParseRetryAfter(" 0 ", now), 0);
  EXPECT_EQ(ParseRetryAfter("99999999999999999999", now), 999999999);
  EXPECT_EQ(ParseRetryAfter("Tue, 14 Nov 2023 22:13:25 GMT", now), 5);
  EXPECT_EQ(ParseRetryAfter("Tue, 14 Nov 2023 22:00:00 GMT", now), 0);
  EXPECT_FALSE(ParseRetryAfter("", now));
  EXPECT_FALSE(ParseRetryAfter("-5", now));
  EXPECT_FALSE(ParseRetryAfter("soon", now));
}

TEST(Retry, PausesGrowJitteredUpToTheCap) {
  using chanvet::http::RetryPause;
  struct Case {
    unsigned retry;
    std::int64_t retryAfter;
    double random;
    long long ms;
  };
  const Case cases[] = {
      {1, -1, 0.0, 250},
      {1, -1, 0.999, 499},
      {2, -1, 0.0, 500},
      {3, -1, 0.5, 1500},
      {6, -1, 0.0, 8000},
      {7, -1, 0.0, 15000},
      {7, -1, 0.999, 29985},
      {1000, -1, 0.999, 29985},
      // Retry-After lengthens the pause, up to the cap, never shortens it
      {1, 3, 0.0, 3000},
      {1, 0, 0.0, 250},
      {4, 1, 0.0, 2000},
      {1, 86400, 0.0, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.retry) + " " + std::to_string(c.retryAfter));
    EXPECT_EQ(RetryPause(c.retry, c.retryAfter, c.random).count(), c.ms);
  }
  for (unsigned k = 1; k < 6; ++k) EXPECT_LE(RetryPause(k, -1, 0.999), RetryPause(k + 1, -1, 0.0));
}

TEST(HostLimits, KeysAreHostAndPort) {
  EXPECT_EQ(HostLimits::KeyOf("http://Example.COM/a"), "example.com:80");
  EXPECT_EQ(HostLimits::KeyOf("https://example.com/a"), "example.com:443");
  EXPECT_EQ(HostLimits::KeyOf("http://user:pw@example.com:8080/a b?x"), "example.com:8080");
  EXPECT_EQ(HostLimits::KeyOf("http://[::1]:81/"), "[::1]:81");
  EXPECT_EQ(HostLimits::KeyOf("http//example.com/a"), "");
  EXPECT_EQ(HostLimits::KeyOf("http://exa mple.com/"), "");
}

TEST(HostLimits, AHostsPlaceIsHandedToTheNextWaiting) {
  const std::vector<std::string> urls = {"http://a/0",    "http://a/1", "http://b/2",
                                         "http://A:80/3", "not a url",  "http://a/5"};
  HostLimits gate(urls.size(), 2, [&](std::size_t i) { return std::string_view(urls[i]); });
  EXPECT_EQ(gate.Hosts(), 2u);
  EXPECT_TRUE(gate.Enter({0, 0}));
  EXPECT_TRUE(gate.Enter({1, 0}));
  EXPECT_TRUE(gate.Enter({2, 0}));   // another host
  EXPECT_FALSE(gate.Enter({3, 0}));  // a:80 is full
  EXPECT_TRUE(gate.Enter({4, 0}));   // no host: never held back
  EXPECT_FALSE(gate.Enter({5, 2}));
  EXPECT_FALSE(gate.Leave(4));
  EXPECT_FALSE(gate.Leave(2));  // nobody waits for b

  auto next = gate.Leave(0);  // 3 takes 0's place, then 5
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Index, 3u);
  EXPECT_EQ(next->Attempt, 0u);
  next = gate.Leave(1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Index, 5u);
  EXPECT_EQ(next->Attempt, 2u);
  EXPECT_FALSE(gate.Leave(3));
  EXPECT_TRUE(gate.Enter({0, 1}));  // one place free again
  EXPECT_FALSE(gate.Leave(5));
  EXPECT_FALSE(gate.Leave(0));
}

// Threads entering and leaving one host at once never have more than the
// limit inside, and every request gets in exactly once.
TEST(HostLimits, HoldsAcrossThreads) {
  constexpr std::size_t kRequests = 20000;
  constexpr std::size_t kLimit = 3;
  const std::string url = "http://one.example/";
  HostLimits gate(kRequests, kLimit, [&](std::size_t) { return std::string_view(url); });
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> peak{0};
  std::vector<std::atomic<int>> ran(kRequests);
  auto work = [&] {
    std::vector<std::size_t> mine;  // requests let in, run by this thread
    for (;;) {
      if (mine.empty()) {
        const std::size_t i = next.fetch_add(1);
        if (i >= kRequests) break;
        if (!gate.Enter({i, 0})) continue;
        mine.push_back(i);
      }
      const std::size_t i = mine.back();
      mine.pop_back();
      const std::size_t now = ++inside;
      std::size_t p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {}
      ++ran[i];
      --inside;
      if (auto w = gate.Leave(i)) mine.push_back(w->Index);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.load(), kLimit);
  for (std::size_t i = 0; i < kRequests; ++i) ASSERT_EQ(ran[i].load(), 1) << i;
}

TEST(OpenFiles, ProbesThatFit) {
  using chanvet::http::detail::probesThatFit;
  // limit, open now, 15 loops: reserve = open + 32 + 45
  EXPECT_EQ(probesThatFit(3000, 1024, 7, 15, 1), 1024u - 7 - 32 - 45);
  EXPECT_EQ(probesThatFit(3000, 1024, 7, 15, 3), (1024u - 7 - 32 - 45) / 3);
  EXPECT_EQ(probesThatFit(500, 1024, 7, 15, 1), 500u);
  EXPECT_EQ(probesThatFit(3000, 60, 30, 15, 1), 1u);
  EXPECT_EQ(probesThatFit(3000, 1048576, 7, 16, 3), 3000u);
}

// A limit far above what the probes need leaves them as asked, without
// looking at a single URL.
TEST(OpenFiles, FarFromTheLimitNothingIsLookedAt) {
  bool looked = false;
  const auto fit = chanvet::http::FitProbesToOpenFiles(3, 1000, [&](std::size_t) {
    looked = true;
    return std::string_view("http://x/");
  });
  EXPECT_EQ(fit.Probes, 3u);
  EXPECT_FALSE(fit.Lowered);
  EXPECT_FALSE(looked);
}

TEST(OpenFiles, SoftLimitIsRaisedToTheHardLimit) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max == RLIM_INFINITY || lim.rlim_max < 64)
    GTEST_SKIP() << "hard limit unusable here";
  rlimit lower = lim;
  lower.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  EXPECT_TRUE(chanvet::http::RaiseOpenFilesLimit());
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, lim.rlim_max);
  EXPECT_TRUE(chanvet::http::RaiseOpenFilesLimit());  // already there
}

}  // namespace
