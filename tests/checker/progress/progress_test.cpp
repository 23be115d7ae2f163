// The text of the progress line and what each style writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "checker/progress.hpp"

namespace {

using chanvet::checker::Progress;
using chanvet::checker::ProgressStyle;
using chanvet::checker::ProgressText;

TEST(ProgressText, CountsRateAndTimeLeft) {
  EXPECT_EQ(ProgressText(0, 10, 0, 0.5), "0/10 done, 0 online, -- probes/s, -- left");
  EXPECT_EQ(ProgressText(5, 10, 2, 2.0), "5/10 done, 2 online, 2.5 probes/s, 2s left");
  EXPECT_EQ(ProgressText(500, 100000, 400, 1.0),
            "500/100000 done, 400 online, 500 probes/s, 3m19s left");
  EXPECT_EQ(ProgressText(1, 10000, 0, 1.0), "1/10000 done, 0 online, 1.0 probes/s, 2h46m left");
  EXPECT_EQ(ProgressText(10, 10, 10, 0.25), "10/10 done, 10 online, 40 probes/s, 0s left");
}

// Once every probe left is under way, their time limit bounds what is left,
// rounded up and never below 1s while one runs; the rate's estimate (which
// says 0s while the last probes wait on time-outs) gives way to it.
TEST(ProgressText, ABoundOfTheTimeLeft) {
  struct Case {
    std::size_t done, total, online;
    double seconds, atMost;
    const char* text;
  };
  const Case cases[] = {
      {25, 26, 22, 2.0, 6.2, "25/26 done, 22 online, 12 probes/s, at most 7s left"},
      {25, 26, 22, 2.0, 7.0, "25/26 done, 22 online, 12 probes/s, at most 7s left"},
      {25, 26, 22, 2.0, 0.01, "25/26 done, 22 online, 12 probes/s, at most 1s left"},
      {25, 26, 22, 2.0, 0, "25/26 done, 22 online, 12 probes/s, at most 1s left"},
      {0, 2, 0, 0.5, 3.5, "0/2 done, 0 online, -- probes/s, at most 4s left"},
      {1, 2, 1, 1.0, 61, "1/2 done, 1 online, 1.0 probes/s, at most 1m01s left"},
      // no bound: the estimate, or none
      {25, 26, 22, 2.0, -1, "25/26 done, 22 online, 12 probes/s, 0s left"},
      {0, 2, 0, 0.5, -1, "0/2 done, 0 online, -- probes/s, -- left"},
      // all done: nothing is left to bound
      {26, 26, 22, 2.0, 3, "26/26 done, 22 online, 13 probes/s, 0s left"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressText(c.done, c.total, c.online, c.seconds, c.atMost), c.text) << c.text;
}

// A pass of several playlists names the one whose probes run; a pass of one
// does not.
TEST(ProgressText, ThePlaylistOfSeveral) {
  EXPECT_EQ(ProgressText(5, 10, 2, 2.0, -1, {2, 14}),
            "playlist 2/14, 5/10 done, 2 online, 2.5 probes/s, 2s left");
  EXPECT_EQ(ProgressText(5, 10, 2, 2.0, 3, {14, 14}),
            "playlist 14/14, 5/10 done, 2 online, 2.5 probes/s, at most 3s left");
  EXPECT_EQ(ProgressText(5, 10, 2, 2.0, -1, {1, 1}), "5/10 done, 2 online, 2.5 probes/s, 2s left");
  EXPECT_EQ(ProgressText(5, 10, 2, 2.0, -1, {}), "5/10 done, 2 online, 2.5 probes/s, 2s left");
}

// What a style writes into a pipe.
std::string written(ProgressStyle style, chanvet::checker::ProgressPlace place = {}) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  {
    Progress p(style, 4, fds[1], place);
    p.Show(1, 1);
    p.Clear();
    p.Show(2, 1);
    p.Finish(4, 3);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(Progress, EachStyleWritesItsOwn) {
  EXPECT_EQ(written(ProgressStyle::Off), "");
  // live: drawn, erased, drawn again at once after an erase, erased at the end
  const std::string live = written(ProgressStyle::Live);
  EXPECT_EQ(live.rfind("\r1/4 done, 1 online, ", 0), 0u) << live;
  EXPECT_NE(live.find("\x1b[K\r\x1b[K\r2/4 done, 1 online, "), std::string::npos) << live;
  EXPECT_TRUE(live.ends_with("\x1b[K\r\x1b[K")) << live;
  // plain: nothing within its period, then the last line
  const std::string plain = written(ProgressStyle::Plain);
  EXPECT_EQ(plain.rfind("4/4 done, 3 online, took ", 0), 0u) << plain;
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 1) << plain;
  // the playlist of several, in the live line and the last plain one
  const std::string second = written(ProgressStyle::Live, {2, 3});
  EXPECT_EQ(second.rfind("\rplaylist 2/3, 1/4 done, 1 online, ", 0), 0u) << second;
  const std::string last = written(ProgressStyle::Plain, {3, 3});
  EXPECT_EQ(last.rfind("playlist 3/3, 4/4 done, 3 online, took ", 0), 0u) << last;
}

// Show's bound: the time until `endsBy`, read when the line is drawn.
TEST(Progress, ShowsTheBoundItIsGiven) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Progress p(ProgressStyle::Live, 4, fds[1]);
    p.Show(1, 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(2900));
  }
  ::close(fds[1]);
  char buf[512];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  ASSERT_GT(n, 0);
  const std::string out(buf, static_cast<std::size_t>(n));
  // 2.9 s ahead, a little less when drawn: 3s, rounded up
  EXPECT_NE(out.find(", at most 3s left\x1b[K"), std::string::npos) << out;
}

}  // namespace
