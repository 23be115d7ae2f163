#include "utils/stop_signal.hpp"

#include <signal.h>
#include <unistd.h>

namespace chanvet::utils {
namespace {

StopFlag gStop{0};

extern "C" void onStopSignal(int sig) { gStop.store(sig, std::memory_order_relaxed); }

void catchOne(int sig) {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // the first signal takes the handler back: a second one ends the process
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

const StopFlag& StopRequest() { return gStop; }

void CatchStopSignals() {
  catchOne(SIGINT);
  catchOne(SIGTERM);
}

void EndByStopSignal() {
  const int sig = gStop.load(std::memory_order_relaxed);
  if (sig == 0) return;
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // not reached: the default action of SIGINT and SIGTERM ends the process
  ::_exit(128 + sig);
}

}  // namespace chanvet::utils
