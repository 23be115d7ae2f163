// Runs a program (most often the built chanvet) the way a user would: in a
// working directory of the test's choosing, with standard input at /dev/null
// (or a pipe with the test's input),
// default signal dispositions, standard output and standard error captured
// apart, and a time limit.
//
//   auto r = chanvet::testing::RunChanvet({"check", "-f", "list.m3u"}, dir);
//   EXPECT_EQ(r.status, 0) << r.Describe();
//
// The environment is clean and explicit: the child gets only the variables in
// kPassedEnv, taken from the test's own environment (so that the program is
// found, temporary files land where the test's do, and the sanitizer settings
// apply), plus what the test sets. Nothing else reaches it: no CACHE_*, no
// proxy, no SSL_CERT_* and no .env value of the test's environment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace chanvet::testing {

inline constexpr const char* kPassedEnv[] = {
    "PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
};

struct Program {
  std::vector<std::string> argv;           // argv[0] without a '/' is looked up in PATH
  std::string dir;                         // working directory; empty: the test's own
  std::map<std::string, std::string> env;  // set on top of kPassedEnv
  std::chrono::milliseconds limit{60000};  // killed (with its process group) after this
  // With feedInput, standard input is a pipe that gets `input` and is then
  // closed; without it, /dev/null.
  bool feedInput = false;
  std::string input;
};

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit by itself
  int signal = 0;   // the signal that ended it, if one did
  bool timedOut = false;
  std::string out, err;
  std::string failure;  // why it could not be started

  bool Exited() const { return status >= 0; }
  // One line for failure messages.
  std::string Describe() const {
    if (!failure.empty()) return "not started: " + failure;
    if (timedOut) return "killed at the time limit";
    if (signal != 0) return "ended by signal " + std::to_string(signal);
    return "exit status " + std::to_string(status);
  }
};

inline ProgramResult RunProgram(const Program& p) {
  ProgramResult r;
  if (p.argv.empty()) {
    r.failure = "no program given";
    return r;
  }
  std::map<std::string, std::string> env;
  for (const char* name : kPassedEnv) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  for (const auto& [k, v] : p.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = p.argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    r.failure = std::strerror(errno);
    return r;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    r.failure = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return r;
  }

  int inPipe[2] = {-1, -1};
  if (p.feedInput && ::pipe2(inPipe, O_CLOEXEC) != 0) {
    r.failure = std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    return r;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (p.feedInput)
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // nothing of the test's own
  if (!p.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, p.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a kill reaches its children
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (p.feedInput) ::close(inPipe[0]);
  if (spawned != 0) {
    r.failure = p.argv[0] + ": " + std::strerror(spawned);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (p.feedInput) ::close(inPipe[1]);
    return r;
  }
  // The input goes in from a thread of its own, so that a program that
  // writes before it has read everything cannot block the test.
  std::thread feeder;
  if (p.feedInput) {
    feeder = std::thread([fd = inPipe[1], &text = p.input] {
      ::signal(SIGPIPE, SIG_IGN);  // a program that stops reading early
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + p.limit;
  const auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, ms.count()));
  };
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int stillOpen = 2;
  char buf[65536];
  while (stillOpen > 0 && !r.timedOut) {
    const int n = ::poll(fds, 2, left());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      r.timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --stillOpen;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  if (r.timedOut) ::kill(-pid, SIGKILL);
  int st = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &st, r.timedOut ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      r.failure = std::string("waitpid: ") + std::strerror(errno);
      if (feeder.joinable()) feeder.join();
      return r;
    }
    // still running with its output closed
    if (left() == 0) {
      r.timedOut = true;
      ::kill(-pid, SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (feeder.joinable()) feeder.join();
  if (WIFEXITED(st) && !r.timedOut) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

// The built chanvet with `args`, in `dir`.
inline ProgramResult RunChanvet(const std::vector<std::string>& args, const std::string& dir = "",
                                const std::map<std::string, std::string>& env = {}) {
  Program p;
  p.argv.push_back(CHANVET_BINARY);
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.dir = dir;
  p.env = env;
  return RunProgram(p);
}

}  // namespace chanvet::testing
