// The way tests run programs: separate streams, the exit status, the clean
// environment, the working directory, the time limit and each place standard
// output can go.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/env.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

namespace {

using chanvet::testing::Program;
using chanvet::testing::RunProgram;
using chanvet::testing::StdoutTo;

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
  env.Set("CACHE_ENABLED", "true")
      .Set("http_proxy", "http://127.0.0.1:9")
      .Set("SSL_CERT_FILE", "x");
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
  for (StdoutTo to : {StdoutTo::kPipe, StdoutTo::kTerminal}) {
    SCOPED_TRACE(to == StdoutTo::kPipe ? "pipe" : "terminal");
    // the shell prints the pid of a child that would outlive it
    Program p = Shell("sleep 60 & echo $!; wait");
    p.limit = std::chrono::milliseconds(300);
    p.stdoutTo = to;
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

// What the child finds at descriptor 1, said on standard error, and two
// lines written there unless it is closed.
constexpr const char* kWhatIsStdout =
    "o=/proc/$$/fd/1; "
    "if [ ! -e $o ]; then k=closed; elif [ -t 1 ]; then k=terminal; "
    "elif [ -p $o ]; then k=pipe; elif [ -f $o ]; then k=file; else k=other; fi; "
    "echo $k >&2; [ $k = closed ] || printf 'a\\nb\\n'";

TEST(RunProgram, GivesStandardOutputAsAsked) {
  const struct {
    StdoutTo to;
    const char* kind;
    const char* out;
  } cases[] = {
      {StdoutTo::kPipe, "pipe", "a\nb\n"},
      {StdoutTo::kFile, "file", "a\nb\n"},
      // the bytes as written: no CR before each LF
      {StdoutTo::kTerminal, "terminal", "a\nb\n"},
      {StdoutTo::kClosed, "closed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Program p = Shell(kWhatIsStdout);
    p.stdoutTo = c.to;
    const auto r = RunProgram(p);
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.err, std::string(c.kind) + "\n");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(RunProgram, WritesStandardOutputToTheGivenFile) {
  chanvet::testing::TempDir dir;
  const std::string path = dir.write("out", "an older and longer content\n");
  Program p = Shell(kWhatIsStdout);
  p.stdoutTo = StdoutTo::kFile;
  p.stdoutPath = path;
  auto r = RunProgram(p);
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.err, "file\n");
  EXPECT_EQ(r.out, "");
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_EQ(written.str(), "a\nb\n");

  p.stdoutPath = "/dev/full";
  p.argv = {"sh", "-c", "echo x || exit 4"};
  r = RunProgram(p);
  EXPECT_EQ(r.status, 4) << r.Describe() << r.err;

  p.stdoutPath = dir.file("no-such-dir/out");
  r = RunProgram(p);
  EXPECT_FALSE(r.failure.empty());
  EXPECT_FALSE(r.Exited());
}

// On a terminal, standard input is the terminal too, and the child leads a
// session that has it as its controlling terminal (/dev/tty opens).
TEST(RunProgram, ATerminalIsTheChildsControllingTerminal) {
  Program p = Shell(
      "[ -t 0 ] || echo 'stdin is no terminal' >&2; "
      "set -- $(cat /proc/$$/stat); [ \"$6\" -eq $$ ] || echo 'no session leader' >&2; "
      "[ \"$(tty)\" = \"$(readlink /proc/$$/fd/1)\" ] || echo 'stdin, stdout apart' >&2; "
      "echo through /dev/tty >/dev/tty");
  p.stdoutTo = StdoutTo::kTerminal;
  const auto r = RunProgram(p);
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "through /dev/tty\n");
}

}  // namespace
