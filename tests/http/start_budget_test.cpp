// The loops' budget of young transfers (start_budget.hpp): how its limit
// moves, that servers slow to answer or silent hold no start back, and that
// runs under it still end every request with the verdict of its server and
// never have more in flight than their slots.
#include <gtest/gtest.h>
#include <sched.h>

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

TEST(StartBudget, IdleWindowsThatHeldAStartBackDoubleTheLimit) {
  StartBudget b(100, kQuick);
  const milliseconds w{5};
  b.Window(w, milliseconds(3), true);
  EXPECT_EQ(b.Limit(), 2 * StartBudget::kFirst);
  b.Window(w, milliseconds(2), true);
  EXPECT_EQ(b.Limit(), 2 * StartBudget::kFirst) << "less than half idle: the loop has no room";
  b.Window(w, w, false);
  EXPECT_EQ(b.Limit(), 2 * StartBudget::kFirst) << "nothing held back: nothing to learn";
  b.Window(milliseconds(0), milliseconds(0), true);
  EXPECT_EQ(b.Limit(), 2 * StartBudget::kFirst);
  b.Window(w, w, true);
  EXPECT_EQ(b.Limit(), 4 * StartBudget::kFirst);
  for (int i = 0; i < 10; ++i) b.Window(w, w, true);
  EXPECT_EQ(b.Limit(), 100u) << "never past the slots";
}

// Transfers that wait for their servers (far, slow or silent ones) and end
// late or never: an idle loop starts more all the same, with none of them
// ended and none of them old enough to stop counting.
TEST(StartBudget, TransfersWaitingOnTheirServersHoldNoStartBackWhileTheLoopIdles) {
  StartBudget b(1000, kQuick);
  std::size_t started = 0;
  Clock::time_point at = t0;
  for (int window = 0; window < 8; ++window) {
    started += fill(b, at).size();
    at += milliseconds(5);
    b.Window(milliseconds(5), milliseconds(4), true);
  }
  started += fill(b, at).size();
  EXPECT_EQ(b.Counted(), started);
  EXPECT_EQ(started, 1000u);
  // they all end late while the loop idles: the limit stays where it is
  for (std::uint64_t id = 0; id < started; ++id) b.Finished(id, at + kQuick * 3, false);
  EXPECT_EQ(b.Limit(), 1000u);
}

TEST(StartBudget, ABusyLoopStartsNoMoreThanItsLimit) {
  StartBudget b(1000, kQuick);
  const std::vector<std::uint64_t> ids = fill(b, t0);
  for (int window = 0; window < 8; ++window) b.Window(milliseconds(5), milliseconds(0), true);
  EXPECT_FALSE(b.MayStart());
  EXPECT_EQ(b.Limit(), StartBudget::kFirst);
  // slow ends while busy: the client is the limit, and the limit halves
  b.Finished(ids[0], t0 + kQuick + milliseconds(1), true);
  EXPECT_EQ(b.Limit(), StartBudget::kFirst / 2);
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

// Sets the calling thread's affinity mask (which the loops inherit) to its
// first CPU for the life of the object.
class OnOneCpu {
 public:
  OnOneCpu() {
    CPU_ZERO(&old_);
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &old_)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      ok_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~OnOneCpu() {
    if (ok_) ::sched_setaffinity(0, sizeof old_, &old_);
  }
  bool Ok() const { return ok_; }

 private:
  cpu_set_t old_;
  bool ok_ = false;
};

// One loop of many slots, its requests to a server that never answers and
// to one that answers each after a long delay: every request to the slow
// one is in flight at once before the first answer comes back, however
// few of the loop's transfers end, and each gets its answer.
TEST(ProbeAdmission, SilentAndSlowServersHoldNoStartBack) {
  using chanvet::testing::CountingServer;
  const std::string ts = chanvet::testing::rawResponse(
      206, "video/mp2t", chanvet::testing::tsBytes(chanvet::http::kProbeBodyLimit));
  CountingServer slow([&](const CountingServer::Request&) {
    return CountingServer::Reply::Bytes(ts, milliseconds(2000));
  });
  chanvet::testing::SilentServer silent;
  // the loop alone on one CPU; the server's thread keeps them all
  OnOneCpu pinned;
  ASSERT_TRUE(pinned.Ok());
  constexpr std::size_t kSilent = 50;
  constexpr std::size_t kSlow = 300;
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < kSilent + kSlow; ++i) {
    const std::string path = "/ch/" + std::to_string(i);
    urls.push_back(i < kSilent ? silent.Url(path) : slow.Url(path));
  }
  Recorder rec(urls);
  {
    chanvet::http::ProbeRun run(
        urls.size(), chanvet::testing::PlainProbes(urls.size(), milliseconds(4000)), rec);
    ASSERT_EQ(run.Loops(), 1u);
  }
  // a budget that held starts to 8 per 200 ms while nothing ended quickly
  // let fewer than 100 reach the slow server at once here
  EXPECT_EQ(slow.Peak(), kSlow);
  for (std::size_t i = kSilent; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    EXPECT_EQ(rec.seen[i].Calls, 1);
    EXPECT_EQ(rec.seen[i].Kind, ProbeAnswer::Kind::Answered) << rec.seen[i].Error;
    EXPECT_EQ(rec.seen[i].Status, 206);
  }
}

}  // namespace
