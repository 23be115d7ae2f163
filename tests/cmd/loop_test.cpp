// The pass loop of `check`: the log lines around each pass, the elapsed time
// of the pass alone, the JSON report, repeat counts 1, N and 0, the pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "cmd/check.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"

namespace chanvet::cmd {
namespace {

using playlist::Playlist;

// Thrown by a pass to leave a loop that would not end by itself. Having its own type lets
// EXPECT_THROW tell it from any other failure.
struct StopLoop : std::runtime_error {
  StopLoop() : std::runtime_error("stop") {}
};

// Log lines (header dropped) and report lines, in the order they were written.
class CliLoopTest : public ::testing::Test {
 protected:
  // Log and report share one list, so a test can check the order between them and not just what
  // each contains.
  std::vector<std::string> events;
  std::string pending;  // report bytes not yet ended by a line feed
  FILE* report = nullptr;
  // A clock that moves only when a pass or a pause adds to it, so elapsed times are exact. It
  // starts at 1000 seconds, not at zero, so a time printed without subtracting the start would
  // show.
  std::int64_t clockNs = 1'000'000'000'000;
  // The seconds asked for in each pause, in order; nothing really sleeps in the tests that use
  // these hooks.
  std::vector<std::uint64_t> sleeps;

  void SetUp() override {
    logger::Init(false);
    logger::SetSinkForTesting([this](std::string_view line) {
      // The header before the message is 20 characters long; a shorter line would make the substr
      // below throw.
      ASSERT_GE(line.size(), 20u);
      events.push_back("log:" + std::string(line.substr(20)));
    });
    cookie_io_functions_t io{};
    // The stream takes a plain function pointer, so the lambda captures nothing and gets the
    // fixture through the cookie, `self`.
    io.write = [](void* self, const char* buf, size_t n) -> ssize_t {
      auto* t = static_cast<CliLoopTest*>(self);
      t->pending.append(buf, n);
      // stdio decides how the bytes are cut up, so a write may carry part of a line or several.
      // After "a\nb" the event is "a\n", and "b" waits in `pending` for the next write.
      for (auto nl = t->pending.find('\n'); nl != std::string::npos; nl = t->pending.find('\n')) {
        t->events.push_back("report:" + t->pending.substr(0, nl + 1));
        t->pending.erase(0, nl + 1);
      }
      // Reporting all `n` bytes as taken matters: a smaller count would make stdio treat the write
      // as failed.
      return static_cast<ssize_t>(n);
    };
    report = fopencookie(this, "w", io);
    ASSERT_NE(report, nullptr);
  }

  void TearDown() override {
    // Closing flushes what is left through the callback into this fixture, so it has to happen
    // while the fixture still exists.
    std::fclose(report);
    // The sink captured `this`, so it must be gone before the fixture is destroyed. The Init after
    // it undoes the quiet mode one of the tests turns on.
    logger::SetSinkForTesting({});
    logger::Init(false);
  }

  // Stands in for the report stream, the clock and the pause. The hooks point back at the fixture
  // and must not outlive it.
  LoopHooks hooks() {
    LoopHooks h;
    h.report = report;
    h.monotonicNanos = [this] { return clockNs; };
    h.sleep = [this](std::uint64_t s) {
      sleeps.push_back(s);
      // The pause moves the clock by its full length and 777 ns more, so a pause counted into a
      // pass would change the printed elapsed time.
      clockNs += static_cast<std::int64_t>(s) * 1'000'000'000 + 777;  // not part of any pass
    };
    return h;
  }

  static std::vector<Playlist> threeLists() {
    std::vector<Playlist> lists(3);
    lists[0].Code = "one";
    lists[1].Code = "two";
    lists[2].Url = "/tmp/three.m3u";
    return lists;
  }
};

TEST_F(CliLoopTest, OnePassByDefault) {
  app::Arguments a;
  a.RepeatCount = 1;
  a.RepeatEverySec = 5;
  auto lists = threeLists();
  int calls = 0;
  const checker::PassOutcome end = RunPasses(
      lists, a,
      [&](std::vector<Playlist>& l) {
        ++calls;
        // The pass must get the caller's own list and not a copy, since later passes and the
        // report build on what it changes.
        EXPECT_EQ(&l, &lists);
        clockNs += 1'234'000'000;
        return checker::PassResult{2, 1};
      },
      hooks());
  // The pass result names only the two counts, so this also pins that its outcome defaults to
  // Checked.
  EXPECT_EQ(end, checker::PassOutcome::Checked);
  EXPECT_EQ(calls, 1);
  // With a repeat count of 1 there is no "New iteration" line, and 1,234,000,000 ns is printed as
  // 1.23s.
  EXPECT_EQ(events,
            (std::vector<std::string>{"log:Done! count=3 online=2 offline=1 elapsedTime=1.23s\n"}));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(CliLoopTest, RepeatThreeWithJsonReports) {
  app::Arguments a;
  a.RepeatCount = 3;
  a.RepeatEverySec = 0;
  a.NeedJson = true;
  auto lists = threeLists();
  std::vector<std::string> expectedReports;
  std::int64_t pass = 0;
  // These cover the elapsed format: 61 seconds stay seconds and do not become a minute, and
  // 4,999,999 ns is just under half a hundredth, so it rounds to 0.00s.
  const std::int64_t durations[] = {1'234'000'000, 61'000'000'000, 4'999'999};
  RunPasses(
      lists, a,
      [&](std::vector<Playlist>& l) {
        ++pass;
        // the same list every pass: the first element changes, the second keeps
        // what the first pass wrote
        l[0].Name = "pass " + std::to_string(pass);
        if (pass == 1) l[1].Name = "written once";
        clockNs += durations[pass - 1];
        // The expected JSON is taken at the end of the pass, after its changes, because the next
        // pass overwrites the first name.
        expectedReports.push_back("report:" + playlist::ToJson(l) + "\n");
        return checker::PassResult{pass, 3 - pass};
      },
      hooks());

  // Stops here if a pass is missing, since the list below indexes three reports.
  ASSERT_EQ(pass, 3);
  const std::vector<std::string> want = {
      "log:@ New iteration current=1 count=3\n",
      "log:Done! count=3 online=1 offline=2 elapsedTime=1.23s\n",
      expectedReports[0],
      "log:Waiting for new iteration... seconds=0\n",
      "log:@ New iteration current=2 count=3\n",
      "log:Done! count=3 online=2 offline=1 elapsedTime=61.00s\n",
      expectedReports[1],
      "log:Waiting for new iteration... seconds=0\n",
      "log:@ New iteration current=3 count=3\n",
      "log:Done! count=3 online=3 offline=0 elapsedTime=0.00s\n",
      expectedReports[2],
  };
  EXPECT_EQ(events, want);
  // Three passes have two pauses between them; there is none after the last. A pause of 0 seconds
  // is still announced and requested.
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_NE(expectedReports[2].find("\"pass 3\""), std::string::npos);
  EXPECT_NE(expectedReports[2].find("\"written once\""), std::string::npos);
  for (const auto& r : expectedReports) EXPECT_EQ(r.find('\n'), r.size() - 1);  // one line
  EXPECT_TRUE(pending.empty());
}

TEST_F(CliLoopTest, RepeatZeroNeverEndsByItself) {
  app::Arguments a;
  a.RepeatCount = 0;
  a.RepeatEverySec = 7;
  auto lists = threeLists();
  int calls = 0;
  EXPECT_THROW(RunPasses(
                   lists, a,
                   [&](std::vector<Playlist>&) {
                     // The fifth pass throws before it returns a result, so its "New iteration"
                     // line is the last event.
                     if (++calls == 5) throw StopLoop();
                     return checker::PassResult{3, 0};
                   },
                   hooks()),
               StopLoop);
  std::vector<std::string> want;
  for (int i = 0; i < 4; ++i) {
    // With a count of 0 the number of the current pass stays at 1 in every round.
    want.push_back("log:@ New iteration current=1 count=0\n");
    want.push_back("log:Done! count=3 online=3 offline=0 elapsedTime=0.00s\n");
    want.push_back("log:Waiting for new iteration... seconds=7\n");
  }
  want.push_back("log:@ New iteration current=1 count=0\n");
  EXPECT_EQ(events, want);
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{7, 7, 7, 7}));
}

TEST_F(CliLoopTest, AReportThatCannotBeWrittenIsTheLastPass) {
  app::Arguments a;
  a.RepeatCount = 0;  // would go on for ever
  a.RepeatEverySec = 7;
  a.NeedJson = true;
  auto lists = threeLists();
  LoopHooks h = hooks();
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The fixture's own stream is left alone for TearDown to close, so `full` is closed separately
  // below.
  h.report = full;
  int calls = 0;
  RunPasses(
      lists, a,
      [&](std::vector<Playlist>&) {
        // If the loop wrongly went on, the second pass would throw and fail the test instead of
        // running for ever.
        if (++calls == 2) throw StopLoop();
        return checker::PassResult{3, 0};
      },
      h);
  std::fclose(full);
  EXPECT_EQ(calls, 1);
  // The summary comes before the report, so it is still logged; the run ends before the pause is
  // announced.
  EXPECT_EQ(events,
            (std::vector<std::string>{"log:@ New iteration current=1 count=0\n",
                                      "log:Done! count=3 online=3 offline=0 elapsedTime=0.00s\n"}));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(CliLoopTest, QuietLeavesOnlyTheReports) {
  logger::Init(true);
  app::Arguments a;
  a.RepeatCount = 2;
  a.RepeatEverySec = 0;
  a.NeedJson = true;
  a.NeedQuiet = true;
  std::vector<Playlist> lists(1);
  lists[0].Code = "q";
  RunPasses(
      lists, a,
      [](std::vector<Playlist>&) {
        return checker::PassResult{0, 1};
      },
      hooks());
  // The pass changes nothing, so both reports are the same line.
  const std::string line = "report:" + playlist::ToJson(lists) + "\n";
  EXPECT_EQ(events, (std::vector<std::string>{line, line}));
}

// An empty list ends the run after its first pass, whatever --repeat and
// --json say: no summary, no report, no pause.
TEST_F(CliLoopTest, NothingToCheckEndsTheRunAtOnce) {
  for (std::uint64_t repeat : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}}) {
    SCOPED_TRACE(repeat);
    // The three rounds share one fixture, so what the previous round recorded has to be cleared.
    events.clear();
    sleeps.clear();
    app::Arguments a;
    a.RepeatCount = repeat;
    a.RepeatEverySec = 5;
    a.NeedJson = true;
    std::vector<Playlist> lists;
    int calls = 0;
    // Starts as the wrong answer, so the check below passes only if RunPasses returned the
    // expected one.
    checker::PassOutcome end = checker::PassOutcome::Checked;
    EXPECT_NO_THROW(end = RunPasses(
                        lists, a,
                        [&](std::vector<Playlist>&) {
                          if (++calls > 1) throw StopLoop();  // the run went on
                          // The message is logged by the pass, not by the loop, so the loop has to
                          // add nothing after it.
                          logger::Write("There are no playlists to check");
                          return checker::PassResult{0, 0, checker::PassOutcome::NothingToCheck};
                        },
                        hooks()));
    EXPECT_EQ(end, checker::PassOutcome::NothingToCheck);
    EXPECT_EQ(calls, 1);
    std::vector<std::string> want;
    if (repeat != 1)
      want.push_back("log:@ New iteration current=1 count=" + std::to_string(repeat) + "\n");
    want.push_back("log:There are no playlists to check\n");
    EXPECT_EQ(events, want);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(pending.empty());
  }
}

TEST_F(CliLoopTest, HugeEveryIsPassedOnWhole) {
  app::Arguments a;
  a.RepeatCount = 2;
  // In the fake pause this value is cast to -1, so the clock steps back by 999,999,223 ns. That
  // does no harm, because each pass is timed from its own start.
  a.RepeatEverySec = UINT64_MAX;
  auto lists = threeLists();
  RunPasses(
      lists, a,
      [](std::vector<Playlist>&) {
        return checker::PassResult{3, 0};
      },
      hooks());
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{UINT64_MAX}));
  EXPECT_EQ(events[2], "log:Waiting for new iteration... seconds=18446744073709551615\n");
}

TEST(CliSecondsFromNanos, WholeSecondsPlusFraction) {
  EXPECT_DOUBLE_EQ(SecondsFromNanos(0), 0.0);
  EXPECT_DOUBLE_EQ(SecondsFromNanos(1'234'000'000), 1.234);
  EXPECT_DOUBLE_EQ(SecondsFromNanos(61'000'000'000), 61.0);
  // The largest signed 64-bit count of nanoseconds, about 292 years, must convert without
  // overflow.
  EXPECT_DOUBLE_EQ(SecondsFromNanos(9'223'372'036'854'775'807), 9223372036.854775807);
}

// The real clock and the real pause: two passes one second apart.
TEST(CliRunPassesReal, PausesBetweenPassesAndTimesThePass) {
  std::vector<std::string> lines;
  logger::Init(false);
  // This test has no fixture, and the sink refers to the local `lines`, so it is removed right
  // after the run.
  logger::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l.substr(20)); });
  app::Arguments a;
  a.RepeatCount = 2;
  a.RepeatEverySec = 1;
  std::vector<Playlist> lists(1);
  std::vector<std::chrono::steady_clock::time_point> starts;
  // No hooks are passed, so the loop uses its own clock and pause.
  RunPasses(lists, a, [&](std::vector<Playlist>&) {
    starts.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return checker::PassResult{1, 0};
  });
  logger::SetSinkForTesting({});
  ASSERT_EQ(starts.size(), 2u);
  // The distance between the starts covers the 30 ms of the first pass and the full pause, so one
  // second is a lower bound that a slow machine cannot break.
  EXPECT_GE(starts[1] - starts[0], std::chrono::seconds(1));
  // Two passes log "New iteration" and "Done!" each, with "Waiting" between them: five lines, the
  // first summary at index 1.
  ASSERT_EQ(lines.size(), 5u);
  double elapsed = -1;
  ASSERT_EQ(
      std::sscanf(lines[1].c_str(), "Done! count=1 online=1 offline=0 elapsedTime=%lfs", &elapsed),
      1)
      << lines[1];
  EXPECT_GE(elapsed, 0.03);
}

// A pause beyond what a count of nanoseconds holds must still be a pause, not
// an overflow that returns at once.
TEST(CliSleepSeconds, HugeCountsStillSleep) {
  auto t0 = std::chrono::steady_clock::now();
  SleepSeconds(0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

  // The detached threads outlive this function, so the flag is static; a local one would be gone
  // when they touched it.
  static std::atomic<bool> woke{false};
  // 9,223,372,037 is the first whole number of seconds whose nanoseconds exceed a signed 64-bit
  // count, which ends at 9,223,372,036,854,775,807. The other two do not even fit as signed
  // seconds.
  for (std::uint64_t s : {UINT64_MAX, std::uint64_t{9'223'372'037}, std::uint64_t{1} << 63}) {
    std::thread([s] {
      SleepSeconds(s);
      woke = true;
    }).detach();  // still asleep when the test program ends
  }
  // Gives a pause that overflowed enough time to return and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(woke);
}

}  // namespace
}  // namespace chanvet::cmd
