// Probe loops whose start-up fails for want of open files: such a loop takes
// no request, the loops that did start take them all, and with no loop
// started every request ends as a failed send that says why. Each case runs in
// a child process, whose open files it uses up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/probe/run.hpp"
#include "http/transport.hpp"
#include "support/probe_settings.hpp"

namespace {

using chanvet::http::ProbeAnswer;

// 40 slots make three loops where the machine has the threads for them.
constexpr std::size_t kRoutines = 40;
constexpr std::size_t kRequests = 60;

struct Recorder final : chanvet::http::ProbeHandler {
  struct Seen {
    int Calls = 0;
    ProbeAnswer::Kind Kind = ProbeAnswer::Kind::NotBuilt;
    std::string Error;
    std::int64_t CheckedAt = 0;
  };

  Recorder() {
    for (std::size_t i = 0; i < kRequests; ++i)
      urls.push_back("http://127.0.0.1:1/live/" + std::to_string(i));
    seen.resize(kRequests);
  }
  const std::string& Url(std::size_t index) override { return urls.at(index); }
  void Done(std::size_t index, const ProbeAnswer& a) override {
    std::lock_guard lock(mu);
    Seen& s = seen.at(index);
    ++s.Calls;
    s.Kind = a.kind;
    s.Error.assign(a.error);
    s.CheckedAt = a.checkedAt;
  }

  std::vector<std::string> urls;
  std::mutex mu;
  std::vector<Seen> seen;
};

// Opens /dev/null until the soft limit of open files is reached, then closes
// `spare` of them again; closes the rest at destruction.
class UsedUpDescriptors {
 public:
  explicit UsedUpDescriptors(int spare) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
    for (int i = 0; i < spare && !fds_.empty(); ++i) {
      ::close(fds_.back());
      fds_.pop_back();
    }
  }
  ~UsedUpDescriptors() {
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
};

// Runs the probes with `spare` open files left; exits 0 when `check` finds
// nothing wrong with what each request got, else prints the faults and exits 1.
template <class Check>
[[noreturn]] void probeWithSpareFiles(int spare, Check check) {
  chanvet::http::InitTransport();  // libcurl and its share handles first
  Recorder rec;
  std::size_t loops = 0;
  {
    UsedUpDescriptors used(spare);
    chanvet::http::ProbeRun run(
        kRequests, chanvet::testing::PlainProbes(kRoutines, std::chrono::seconds(2)), rec);
    run.Join();
    loops = run.Loops();
  }
  int faults = 0;
  if (loops < 2) {
    std::fprintf(stderr, "only %zu loop(s) made\n", loops);
    ++faults;
  }
  for (std::size_t i = 0; i < kRequests; ++i) {
    const Recorder::Seen& s = rec.seen[i];
    std::string fault;
    if (s.Calls != 1) {
      fault = "ended " + std::to_string(s.Calls) + " times";
    } else if (s.Kind != ProbeAnswer::Kind::SendFailed) {
      fault = "not a failed send";
    } else if (s.CheckedAt <= 0) {
      fault = "no check time";
    } else {
      fault = check(rec.urls[i], s.Error);
    }
    if (!fault.empty()) {
      std::fprintf(stderr, "request %zu: %s (error: %s)\n", i, fault.c_str(), s.Error.c_str());
      ++faults;
    }
  }
  std::exit(faults == 0 ? 0 : 1);
}

class ProbeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chanvet::http::ProbeLoopCount(kRoutines) < 2) GTEST_SKIP() << "needs two loops";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ProbeStart, NoLoopStartsAndEveryRequestSaysWhy) {
  EXPECT_EXIT(
      probeWithSpareFiles(0,
                          [](const std::string& url, const std::string& error) {
                            const std::string want =
                                "Get \"" + url + "\": cannot start an event loop (epoll_create1: " +
                                std::strerror(EMFILE) + ")";
                            return error == want ? std::string() : "not the start-up failure";
                          }),
      ::testing::ExitedWithCode(0), "");
}

// One open file left: one loop gets it for its epoll set, the others cannot
// start. The one that runs takes every request (they fail there for want of
// sockets); none is ended for the loops that did not start.
TEST_F(ProbeStart, LoopsThatStartTakeEveryRequest) {
  EXPECT_EXIT(probeWithSpareFiles(1,
                                  [](const std::string&, const std::string& error) {
                                    return error.find("cannot start") == std::string::npos
                                               ? std::string()
                                               : "ended by a loop that did not start";
                                  }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
