// The text of the progress line and what each style writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

// What a style writes into a pipe.
std::string written(ProgressStyle style) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  {
    Progress p(style, 4, fds[1]);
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
}

}  // namespace
