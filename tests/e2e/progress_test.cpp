// The progress line: on a real pseudo-terminal it draws itself, rewrites
// itself within the terminal's width and is erased before the summary; on a
// pipe it never shows unless --progress asks for it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

using chanvet::testing::RunChanvet;
using chanvet::testing::TempDir;

struct PtyRun {
  int status = -1;
  std::string out;  // standard output and standard error, as the terminal got them
  std::string failure;
};

// chanvet with `args` in `dir`, its standard input, output and error a new
// pseudo-terminal of `cols` columns; the environment as RunProgram gives it.
PtyRun runInPty(const std::vector<std::string>& args, const std::string& dir,
                unsigned short cols = 200) {
  PtyRun r;
  std::vector<std::string> env;
  for (const char* name : chanvet::testing::kPassedEnv)
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  env.push_back("TERM=xterm");
  std::vector<std::string> words = {CHANVET_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = cols;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    r.failure = std::string("forkpty: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.failure = "time limit";
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got > 0) {
      r.out.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO: the other side is closed
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// The texts drawn: what stands between a carriage return and an erase to the
// end of the line.
std::vector<std::string> drawn(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = out.find("\x1b[K", at)) != std::string::npos) {
    const std::size_t cr = out.rfind('\r', at);
    if (cr != std::string::npos) lines.push_back(out.substr(cr + 1, at - cr - 1));
    at += 3;
  }
  return lines;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    // one channel answers at once, the other after a while, so the line is
    // drawn while the run waits for it
    srv_->Get("/fast", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content(std::string(512, 'G'), "video/mp2t");
    });
    srv_->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    srv_.Start();
    dir_.write("list.m3u", "#EXTM3U\n#EXTINF:-1,Fast\n" + srv_.Url("/fast") +
                               "\n#EXTINF:-1,Slow\n" + srv_.Url("/slow") + "\n");
  }

  chanvet::testing::LocalServer srv_;
  TempDir dir_;
};

TEST_F(Progress, ATerminalGetsOneLineThatIsErasedBeforeTheSummary) {
  const PtyRun r = runInPty({"check", "-f", "list.m3u"}, dir_.path().string());
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto lines = drawn(r.out);
  ASSERT_FALSE(lines.empty()) << r.out;
  bool halfway = false;
  for (const auto& l : lines) {
    if (l.empty()) continue;  // the erase itself
    EXPECT_NE(l.find("/2 done, "), std::string::npos) << l;
    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    if (l.rfind("1/2 done, 1 online, ", 0) == 0 && l.ends_with(" left")) halfway = true;
  }
  EXPECT_TRUE(halfway) << r.out;
  // erased, and nothing drawn again, before the summary line
  const std::size_t summary = r.out.find("Checked successfully!");
  ASSERT_NE(summary, std::string::npos) << r.out;
  const std::size_t erase = r.out.rfind("\r\x1b[K", summary);
  ASSERT_NE(erase, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("done, ", erase), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b[K", summary), std::string::npos) << r.out;
}

// While the last probe waits on its time-out the line bounds what is left
// by the time limit (the rate alone would say "0s left"); a pass of two
// playlists names the one under way.
TEST_F(Progress, TheTimeLeftIsBoundedAndThePlaylistNamed) {
  chanvet::testing::SilentServer silent;
  dir_.write("silent.m3u", "#EXTM3U\n#EXTINF:-1,Fast\n" + srv_.Url("/fast") +
                               "\n#EXTINF:-1,Silent\n" + silent.Url("/live") + "\n");
  const PtyRun r = runInPty({"check", "--timeout", "2", "-f", "list.m3u", "-f", "silent.m3u"},
                            dir_.path().string());
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.status, 0) << r.out;
  bool first = false, bounded = false;
  for (const auto& l : drawn(r.out)) {
    if (l.empty()) continue;
    if (l.rfind("playlist 1/2, ", 0) == 0) first = true;
    if (l.rfind("playlist 2/2, 1/2 done, 1 online, ", 0) != 0) continue;
    const std::size_t at = l.find(", at most ");
    if (at == std::string::npos) continue;
    // the time limit (2 s) and the start's slack, rounded up
    const int seconds = std::atoi(l.c_str() + at + 10);
    EXPECT_GE(seconds, 1) << l;
    EXPECT_LE(seconds, 3) << l;
    EXPECT_TRUE(l.ends_with("s left")) << l;
    bounded = true;
  }
  EXPECT_TRUE(first) << r.out;
  EXPECT_TRUE(bounded) << r.out;

  // on a pipe, the last plain line of each playlist
  const auto forced = RunChanvet(
      {"check", "-q", "--progress", "--timeout", "2", "-f", "list.m3u", "-f", "silent.m3u"},
      dir_.path().string());
  EXPECT_EQ(forced.status, 0) << forced.Describe();
  EXPECT_EQ(forced.err.rfind("playlist 1/2, 2/2 done, 1 online, took ", 0), 0u) << forced.err;
  EXPECT_NE(forced.err.find("\nplaylist 2/2, 2/2 done, 1 online, took "), std::string::npos)
      << forced.err;
}

TEST_F(Progress, TheLineFitsANarrowTerminal) {
  const PtyRun r = runInPty({"check", "-f", "list.m3u"}, dir_.path().string(), 24);
  ASSERT_EQ(r.failure, "");
  const auto lines = drawn(r.out);
  ASSERT_FALSE(lines.empty()) << r.out;
  for (const auto& l : lines) EXPECT_LE(l.size(), 23u) << l;
}

TEST_F(Progress, OnATerminalQuietOrFalseTurnItOffAndProgressForcesIt) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  const Case cases[] = {
      {{"check", "-q", "-f", "list.m3u"}, false},
      {{"check", "--progress=false", "-f", "list.m3u"}, false},
      {{"check", "-q", "--progress", "-f", "list.m3u"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const PtyRun r = runInPty(c.args, dir_.path().string());
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("\x1b[K") != std::string::npos, c.shown) << r.out;
    EXPECT_EQ(r.out.find(" done, ") != std::string::npos, c.shown) << r.out;
  }
}

TEST_F(Progress, APipeGetsNoneUnlessAskedThenPlainLines) {
  const auto plain = RunChanvet({"check", "-f", "list.m3u"}, dir_.path().string());
  EXPECT_EQ(plain.status, 0) << plain.Describe();
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.find("\x1b"), std::string::npos);

  const auto forced =
      RunChanvet({"check", "-q", "--progress", "-f", "list.m3u"}, dir_.path().string());
  EXPECT_EQ(forced.status, 0) << forced.Describe();
  EXPECT_EQ(forced.out, "");
  // a run shorter than the period of the plain line: only the last one
  EXPECT_EQ(forced.err.rfind("2/2 done, 1 online, took ", 0), 0u) << forced.err;
  EXPECT_TRUE(forced.err.ends_with("s\n")) << forced.err;
  EXPECT_EQ(std::count(forced.err.begin(), forced.err.end(), '\n'), 1) << forced.err;
  EXPECT_EQ(forced.err.find_first_of("\r\x1b"), std::string::npos) << forced.err;
}

}  // namespace
