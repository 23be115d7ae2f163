// Runs a program (most often the built chanvet) the way a user would: in a
// working directory of the test's choosing, with standard input at /dev/null
// (or a pipe with the test's input),
// default signal dispositions, standard output and standard error captured
// apart, and a time limit.
//
//   auto r = chanvet::testing::RunChanvet({"check", "-f", "list.m3u"}, dir);
//   EXPECT_EQ(r.status, 0) << r.Describe();
//
// Standard output is a pipe unless the test asks for a file, a terminal or no
// descriptor at all (Program::stdoutTo); standard error is always a pipe.
//
// The environment is clean and explicit: the child gets only the variables in
// kPassedEnv, taken from the test's own environment (so that the program is
// found, temporary files land where the test's do, and the sanitizer settings
// apply), plus what the test sets. Nothing else reaches it: no CACHE_*, no
// proxy, no SSL_CERT_* and no .env value of the test's environment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace chanvet::testing {

inline constexpr const char* kPassedEnv[] = {
    "PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
};

// Where the child's standard output goes.
enum class StdoutTo {
  kPipe,      // a pipe, read as it comes
  kFile,      // a regular file (or Program::stdoutPath), read back at the end
  kTerminal,  // a new pseudo-terminal, read as it comes; see Program
  kClosed,    // no descriptor 1 at all
};

struct Program {
  std::vector<std::string> argv;           // argv[0] without a '/' is looked up in PATH
  std::string dir;                         // working directory; empty: the test's own
  std::map<std::string, std::string> env;  // set on top of kPassedEnv
  std::chrono::milliseconds limit{60000};  // killed (with its process group) after this
  StdoutTo stdoutTo = StdoutTo::kPipe;
  // With kFile: written to this file instead of a temporary one (/dev/full,
  // say), and not read back. Created if missing, truncated if not.
  std::string stdoutPath;
  // kTerminal puts standard input as well as standard output on the terminal,
  // which the child, leading a session of its own, has as its controlling
  // terminal. Output processing is off, so `out` holds the bytes as written
  // (no LF turned into CR LF).
  // With feedInput, standard input is a pipe that gets `input` and is then
  // closed; without it, /dev/null (or the terminal, with kTerminal). With
  // kTerminal and feedInput, `input` is typed on the terminal instead (so
  // "\x04" at the start of a line ends it) and echoed into `out`.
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

namespace program_detail {

// Descriptors of the parent's that are closed when the run is over.
struct Fds {
  std::vector<int> fds;
  int add(int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  void close(int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
    fd = -1;
  }
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

inline std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace program_detail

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

  program_detail::Fds own;
  int outRead = -1, outWrite = -1;  // this process's end, the child's
  std::string terminalName;
  switch (p.stdoutTo) {
    case StdoutTo::kPipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.failure = program_detail::errnoText("pipe2");
        return r;
      }
      outRead = own.add(fds[0]);
      outWrite = own.add(fds[1]);
      break;
    }
    case StdoutTo::kFile:
      if (p.stdoutPath.empty()) {
        // read back through this descriptor; the name is gone at once
        std::string tmpl = (std::filesystem::temp_directory_path() / "chanvet-out-XXXXXX").string();
        outWrite = own.add(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (outWrite < 0) {
          r.failure = program_detail::errnoText("mkostemp");
          return r;
        }
        ::unlink(tmpl.c_str());
      }
      break;
    case StdoutTo::kTerminal: {
      int master = -1, slave = -1;
      if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        r.failure = program_detail::errnoText("openpty");
        return r;
      }
      outRead = own.add(master);
      outWrite = own.add(slave);  // held open until the child has opened it itself
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      termios t{};
      char name[256];
      if (::tcgetattr(slave, &t) != 0 || ::ttyname_r(slave, name, sizeof name) != 0) {
        r.failure = program_detail::errnoText("pseudo-terminal");
        return r;
      }
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      if (::tcsetattr(slave, TCSANOW, &t) != 0) {
        r.failure = program_detail::errnoText("tcsetattr");
        return r;
      }
      terminalName = name;
      break;
    }
    case StdoutTo::kClosed: break;
  }
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    r.failure = program_detail::errnoText("pipe2");
    return r;
  }
  int errRead = own.add(errPipe[0]), errWrite = own.add(errPipe[1]);

  // The write end goes to the feeder thread below, which closes it.
  int inPipe[2] = {-1, -1};
  const bool typed = p.feedInput && p.stdoutTo == StdoutTo::kTerminal;
  if (p.feedInput && !typed) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
      r.failure = program_detail::errnoText("pipe2");
      return r;
    }
    own.add(inPipe[0]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (p.stdoutTo == StdoutTo::kTerminal) {
    // opened by a session leader without a controlling terminal (and without
    // O_NOCTTY), the terminal becomes its controlling terminal
    posix_spawn_file_actions_addopen(&fa, 0, terminalName.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
  } else {
    if (p.feedInput)
      posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outWrite >= 0) {
      posix_spawn_file_actions_adddup2(&fa, outWrite, 1);
    } else if (p.stdoutTo == StdoutTo::kFile) {
      posix_spawn_file_actions_addopen(&fa, 1, p.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    } else {
      posix_spawn_file_actions_addclose(&fa, 1);
    }
  }
  posix_spawn_file_actions_adddup2(&fa, errWrite, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // nothing of the test's own
  if (!p.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, p.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // its own group, so a kill reaches its children; a new session makes one too
  // (and may not be moved to another)
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (p.stdoutTo == StdoutTo::kTerminal) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  const int outFile = p.stdoutTo == StdoutTo::kFile ? outWrite : -1;
  if (outFile < 0) own.close(outWrite);
  own.close(errWrite);
  if (p.feedInput && !typed) own.close(inPipe[0]);
  if (spawned != 0) {
    r.failure = p.argv[0] + ": " + std::strerror(spawned);
    if (p.feedInput && !typed) ::close(inPipe[1]);
    return r;
  }
  // The input goes in from a thread of its own, so that a program that
  // writes before it has read everything cannot block the test.
  std::thread feeder;
  if (p.feedInput) {
    // typed: on a descriptor of the terminal's master side of its own
    feeder = std::thread([fd = typed ? ::dup(outRead) : inPipe[1], &text = p.input] {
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
  // Read until every writer is gone: end of file on a pipe, EIO on a
  // terminal's master side.
  pollfd fds[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int stillOpen = (outRead >= 0) + 1;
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
        own.close(fds[i].fd);
        --stillOpen;
      }
    }
  }

  if (r.timedOut) ::kill(-pid, SIGKILL);
  int st = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &st, r.timedOut ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      r.failure = program_detail::errnoText("waitpid");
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
  if (outFile >= 0) {
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(outFile, buf, sizeof buf, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(got));
      at += got;
    }
  }
  return r;
}

// The built chanvet with `args`, in `dir`: to be changed further (where its
// standard output goes, say) before RunProgram.
inline Program Chanvet(const std::vector<std::string>& args, const std::string& dir = "",
                       const std::map<std::string, std::string>& env = {}) {
  Program p;
  p.argv.push_back(CHANVET_BINARY);
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.dir = dir;
  p.env = env;
  return p;
}

// Runs the built chanvet with `args`, in `dir`.
inline ProgramResult RunChanvet(const std::vector<std::string>& args, const std::string& dir = "",
                                const std::map<std::string, std::string>& env = {}) {
  return RunProgram(Chanvet(args, dir, env));
}

}  // namespace chanvet::testing
