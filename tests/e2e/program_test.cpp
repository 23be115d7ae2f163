// The way tests run programs: separate streams, the exit status, the clean
// environment, the working directory and the time limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/env.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

namespace {

using chanvet::testing::Program;
using chanvet::testing::RunProgram;

Program Shell(const std::string& script) {
  Program p;
  p.argv = {"sh", "-c", script};
  return p;
}

TEST(RunProgram, KeepsTheStreamsAndTheStatusApart) {
  const auto r = RunProgram(Shell("printf out; echo err >&2; printf more; exit 3"));
  EXPECT_EQ(r.out, "outmore");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.Exited());
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProgram, PassesOnlyTheNamedVariablesAndTheTestsOwn) {
  chanvet::testing::ScopedEnv env;
  env.Set("CACHE_ENABLED", "true").Set("http_proxy", "http://127.0.0.1:9").Set("SSL_CERT_FILE", "x");
  Program p = Shell("env");
  p.env = {{"CHANVET_RUN_CHECK", "a b"}};
  const auto r = RunProgram(p);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("CACHE_ENABLED="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("http_proxy="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SSL_CERT_FILE="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCHANVET_RUN_CHECK=a b\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PATH="), std::string::npos) << r.out;
}

TEST(RunProgram, StartsInTheGivenDirectoryWithNothingOnStdin) {
  chanvet::testing::TempDir dir;
  Program p = Shell("pwd; cat; echo end");
  p.dir = dir.path().string();
  const auto r = RunProgram(p);
  EXPECT_EQ(r.out, dir.path().string() + "\nend\n");
  EXPECT_EQ(r.status, 0);
}

TEST(RunProgram, FeedsTheInputThroughAPipe) {
  // more than a pipe holds, so the writer has to wait for the reader
  Program p = Shell("test -p /dev/stdin && echo pipe; wc -c");
  p.feedInput = true;
  p.input = std::string(300000, 'x');
  const auto r = RunProgram(p);
  EXPECT_EQ(r.out, "pipe\n300000\n");
  EXPECT_EQ(r.status, 0);
}

TEST(RunProgram, KillsTheWholeGroupAtTheTimeLimit) {
  // the shell prints the pid of a child that would outlive it
  Program p = Shell("sleep 60 & echo $!; wait");
  p.limit = std::chrono::milliseconds(300);
  const auto r = RunProgram(p);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.Exited());
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_FALSE(r.out.empty());
  const pid_t child = std::stoi(r.out);
  // killed with its group: gone, or at most a zombie of init's
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    if (!gone) {
      std::string state;
      if (FILE* f = std::fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r")) {
        char buf[256] = {};
        (void)!std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        state = buf;
      }
      const auto close = state.rfind(')');
      gone = close != std::string::npos && state.size() > close + 2 && state[close + 2] == 'Z';
    }
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "process " << child << " outlived the time limit";
}

TEST(RunProgram, TellsASignalAndAMissingProgram) {
  const auto killed = RunProgram(Shell("kill -TERM $$"));
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(killed.status, -1);

  Program missing;
  missing.argv = {"/nonexistent/chanvet-no-such-program"};
  const auto r = RunProgram(missing);
  EXPECT_FALSE(r.failure.empty());
  EXPECT_FALSE(r.Exited());
}

}  // namespace
