// The loops' budget of young transfers (start_budget.hpp): how its limit
// moves, and that runs under it still end every request with the verdict of
// its server and never have more in flight than their slots.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/probe/start_budget.hpp"
#include "http/probe/run.hpp"
#include "support/canned_server.hpp"
#include "support/counting_server.hpp"
#include "support/probe_settings.hpp"
#include "support/sockets.hpp"

namespace {

using chanvet::http::ProbeAnswer;
using chanvet::http::StartBudget;
using Clock = StartBudget::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kQuick{100};
const Clock::time_point t0 = Clock::now();

// Starts transfers at `at` until the budget says no; their ids.
std::vector<std::uint64_t> fill(StartBudget& b, Clock::time_point at) {
  std::vector<std::uint64_t> ids;
  while (b.MayStart()) ids.push_back(b.Started(at));
  return ids;
}

TEST(StartBudget, StartsWithAFewAndNeverMoreThanTheSlots) {
  StartBudget wide(100, kQuick);
  EXPECT_EQ(fill(wide, t0).size(), StartBudget::kFirst);
  StartBudget narrow(3, kQuick);
  EXPECT_EQ(fill(narrow, t0).size(), 3u);
  // quick ends while idle would raise the limit, but not past the slots
  for (int round = 0; round < 5; ++round)
    for (std::uint64_t id : fill(narrow, t0)) narrow.Finished(id, t0, false);
  EXPECT_EQ(narrow.Limit(), 3u);
}

TEST(StartBudget, QuickEndsRaiseTheLimitOnlyWhileTheLoopIdles) {
  StartBudget b(1000, kQuick);
  for (std::uint64_t id : fill(b, t0)) b.Finished(id, t0 + milliseconds(5), false);
  EXPECT_EQ(b.Limit(), 2 * StartBudget::kFirst);
  EXPECT_EQ(b.Counted(), 0u);
  for (std::uint64_t id : fill(b, t0 + milliseconds(5))) b.Finished(id, t0 + milliseconds(6), true);
  EXPECT_EQ(b.Limit(), 2 * StartBudget::kFirst) << "a busy loop keeps its limit";
}

TEST(StartBudget, SlowEndsHalveTheLimitOncePerQuickWhileTheLoopIsBusy) {
  StartBudget b(1000, kQuick);
  for (int round = 0; round < 3; ++round)
    for (std::uint64_t id : fill(b, t0)) b.Finished(id, t0, false);
  ASSERT_EQ(b.Limit(), 8 * StartBudget::kFirst);
  std::vector<std::uint64_t> ids = fill(b, t0);
  const Clock::time_point late = t0 + kQuick + milliseconds(1);
  b.Finished(ids[0], late, false);
  EXPECT_EQ(b.Limit(), 8 * StartBudget::kFirst) << "slow while idle: the server's doing";
  b.Finished(ids[1], late, true);
  EXPECT_EQ(b.Limit(), 4 * StartBudget::kFirst);
  b.Finished(ids[2], late + milliseconds(50), true);
  EXPECT_EQ(b.Limit(), 4 * StartBudget::kFirst) << "one cut per quick";
  Clock::time_point at = late;
  for (std::size_t i = 3; i < ids.size(); ++i) {
    at += kQuick;
    b.Finished(ids[i], at, true);
  }
  EXPECT_EQ(b.Limit(), StartBudget::kFloor);
}

TEST(StartBudget, ATransferPastQuickHoldsNoPlace) {
  StartBudget b(1000, kQuick);
  const std::vector<std::uint64_t> first = fill(b, t0);
  ASSERT_FALSE(b.MayStart());
  ASSERT_TRUE(b.NextAge());
  EXPECT_EQ(*b.NextAge(), t0 + kQuick);
  b.Age(t0 + kQuick - milliseconds(1));
  EXPECT_FALSE(b.MayStart());
  b.Age(t0 + kQuick);
  EXPECT_TRUE(b.MayStart());
  EXPECT_EQ(b.Counted(), 0u);
  EXPECT_FALSE(b.NextAge());
  // ending after it stopped counting is a slow end, and counts nothing off
  const std::vector<std::uint64_t> second = fill(b, t0 + kQuick);
  b.Finished(first[0], t0 + kQuick + milliseconds(1), false);
  EXPECT_EQ(b.Counted(), second.size());
  EXPECT_EQ(b.Limit(), StartBudget::kFirst);
}

TEST(StartBudget, EndsInAnyOrderCountOffTheirOwnTransfer) {
  StartBudget b(1000, kQuick);
  std::vector<std::uint64_t> ids = fill(b, t0);
  b.Finished(ids[3], t0, true);
  b.Finished(ids[3], t0, true);  // a second end of the same transfer changes nothing
  EXPECT_EQ(b.Counted(), ids.size() - 1);
  b.Finished(ids[0], t0, true);
  EXPECT_EQ(b.Counted(), ids.size() - 2);
  // the oldest still counted is ids[1], started with the rest
  const std::uint64_t later = b.Started(t0 + milliseconds(40));
  b.Age(t0 + kQuick);
  EXPECT_EQ(b.Counted(), 1u);
  ASSERT_TRUE(b.NextAge());
  EXPECT_EQ(*b.NextAge(), t0 + milliseconds(40) + kQuick);
  b.Finished(later, t0 + milliseconds(41), false);
  EXPECT_EQ(b.Counted(), 0u);
}

TEST(StartBudget, AStartThatFailedCountsNoMoreAndLeavesTheLimit) {
  StartBudget b(1000, kQuick);
  const std::vector<std::uint64_t> ids = fill(b, t0);
  b.Forget(ids[2]);
  b.Forget(ids[2]);
  EXPECT_EQ(b.Counted(), ids.size() - 1);
  EXPECT_EQ(b.Limit(), StartBudget::kFirst);
  EXPECT_TRUE(b.MayStart());
}

struct Recorder final : chanvet::http::ProbeHandler {
  struct Seen {
    int Calls = 0;
    ProbeAnswer::Kind Kind = ProbeAnswer::Kind::NotBuilt;
    long Status = 0;
    std::string Error;
  };
  explicit Recorder(std::vector<std::string> u) : urls(std::move(u)), seen(urls.size()) {}
  const std::string& Url(std::size_t i) override { return urls.at(i); }
  void Done(std::size_t i, const ProbeAnswer& a) override {
    std::lock_guard lock(mu);
    Seen& s = seen.at(i);
    ++s.Calls;
    s.Kind = a.kind;
    s.Status = a.status;
    s.Error.assign(a.error);
  }
  std::vector<std::string> urls;
  std::vector<Seen> seen;
  std::mutex mu;
};

// Servers that answer, that never answer and that refuse, mixed in a run of
// many more requests than slots with a short time limit: the silent ones
// hold no loop up, every request ends once with its server's verdict, and
// the connections open at once never pass the slots.
TEST(ProbeAdmission, EveryRequestEndsWithItsVerdictWithinTheSlots) {
  using chanvet::testing::CountingServer;
  auto gauge = std::make_shared<CountingServer::Gauge>();
  const std::string ts = chanvet::testing::rawResponse(
      206, "video/mp2t", chanvet::testing::tsBytes(chanvet::http::kProbeBodyLimit));
  CountingServer fast(
      [&](const CountingServer::Request&) { return CountingServer::Reply::Bytes(ts); }, gauge);
  CountingServer slow(
      [&](const CountingServer::Request&) {
        return CountingServer::Reply::Bytes(ts, milliseconds(150));
      },
      gauge);
  chanvet::testing::SilentServer silent;
  chanvet::testing::LoopbackPort refused;  // bound, not listening

  enum class Want { Live, Silent, Refused };
  std::vector<std::string> urls;
  std::vector<Want> want;
  for (int i = 0; i < 600; ++i) {
    switch (i % 6) {
      case 0:
        urls.push_back(silent.Url("/live/" + std::to_string(i)));
        want.push_back(Want::Silent);
        break;
      case 1:
        urls.push_back(refused.Base() + "/live/" + std::to_string(i));
        want.push_back(Want::Refused);
        break;
      case 2:
        urls.push_back(slow.Url("/live/" + std::to_string(i)));
        want.push_back(Want::Live);
        break;
      default: urls.push_back(fast.Url("/live/" + std::to_string(i))); want.push_back(Want::Live);
    }
  }
  Recorder rec(urls);
  constexpr std::size_t kSlots = 64;
  {
    chanvet::http::ProbeRun run(urls.size(),
                                chanvet::testing::PlainProbes(kSlots, milliseconds(800)), rec);
  }
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    const auto& s = rec.seen[i];
    EXPECT_EQ(s.Calls, 1);
    switch (want[i]) {
      case Want::Live:
        EXPECT_EQ(s.Kind, ProbeAnswer::Kind::Answered) << s.Error;
        EXPECT_EQ(s.Status, 206);
        break;
      case Want::Silent:
        EXPECT_EQ(s.Kind, ProbeAnswer::Kind::SendFailed);
        EXPECT_NE(s.Error.find("imed out"), std::string::npos) << s.Error;
        break;
      case Want::Refused:
        EXPECT_EQ(s.Kind, ProbeAnswer::Kind::SendFailed);
        EXPECT_NE(s.Error.find("refused"), std::string::npos) << s.Error;
        break;
    }
  }
  EXPECT_LE(gauge->Peak(), kSlots);
}

}  // namespace
