// The scheduler of one probe loop (one thread of a ProbeRun): its slots
// (transfer.hpp), the epoll set its sockets are watched with, the admission of
// new requests through the start budget, lanes and host limits, the retries
// waiting on its timer, and the ends of its requests (the only caller of
// ProbeHandler::Done on a running loop).
#pragma once

#include <curl/curl.h>
#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "http/probe/api.hpp"
#include "http/probe/start_budget.hpp"
#include "http/probe/transfer.hpp"

namespace chanvet::http {

class HostLimits;
class Lanes;

namespace detail {

// Idle connections a loop of `slots` slots keeps: as many as its slots, but
// a few at least, so that a small run over a few origins in turn (one slot
// taking them one after the other) still finds each origin's connection.
std::size_t IdleConnections(std::size_t slots);

// The end of a request the run stopped before it ended (ProbeSettings::Stop).
ProbeAnswer StoppedAnswer();

// Whether the run of `settings` is to stop.
inline bool StopAsked(const ProbeSettings& settings) {
  return settings.Stop != nullptr && settings.Stop->load(std::memory_order_relaxed) != 0;
}

class Loop {
 public:
  // `nslots` slots taking requests 0..count-1 from `work` (its own lane
  // first), through `hosts` when the run has a per-host limit.
  Loop(std::size_t count, const ProbeSettings& settings, ProbeHandler& handler, Lanes& work,
       std::size_t lane, std::size_t nslots, HostLimits* hosts);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Makes the multi handle, the epoll set and the request header. Empty when
  // the loop can run; otherwise why not, and the loop must not run (it has
  // taken no request).
  std::string Open();

  // Runs the transfers until none is left. When memory runs out where the
  // loop cannot handle it by itself, every request it holds ends as a failed
  // send, it takes no more, and false is returned. When the run is to stop,
  // every request it holds ends as stopped (within a second) and it takes
  // no more.
  bool Run();

 private:
  // A request the loop is to start: which, at what retry, and whether it is
  // counted in flight to its host already.
  struct Start {
    std::size_t Index = 0;
    unsigned Attempt = 0;
    bool HostPlace = false;
  };

  // A retry waiting for its time.
  struct Wake {
    std::chrono::steady_clock::time_point At;
    std::size_t Index;
    unsigned Attempt;
    bool operator>(const Wake& o) const { return At > o.At; }
  };

  void drive();
  void act(curl_socket_t fd, int flags);
  void collect();
  bool retryLater(Transfer& t, CURLcode rc);
  void release(Transfer& t);
  static int onSocket(CURL*, curl_socket_t fd, int what, void* user, void*);
  static int onTimer(CURLM*, long ms, void* user);
  void fill();
  bool hasWork() const;
  bool enter(Start& next);
  bool launch(Transfer& t, const Start& next);
  void finish(Transfer& t, CURLcode rc);
  bool followUp(Transfer& t);
  bool send(Transfer& t);
  void pruneDnsNowAndThen(CURL* e, std::chrono::steady_clock::time_point now);
  void settleTicket(Transfer& t);
  int untilAdmission() const;
  int waitForEvents(epoll_event* events, int most, int wait);
  void end(Transfer& t, const ProbeAnswer& a);
  void outOfMemory(Transfer& t);
  void outOfMemory(std::size_t index);
  void stopAll();
  template <class EndOne>
  void endWaiting(EndOne endOne);

  std::size_t count_;
  const ProbeSettings& settings_;
  ProbeHandler& handler_;
  Lanes& work_;
  const std::size_t lane_;  // the loop's own lane of work_
  HostLimits* hosts_;
  TransferShared shared_;
  std::deque<Transfer> slots_;  // never moved: libcurl holds pointers into them
  std::size_t nslots_;
  StartBudget budget_;
  bool busy_ = false;      // the loop had less than a tenth of its last window idle
  bool heldBack_ = false;  // the budget refused a start with a slot free in this window
  std::chrono::steady_clock::time_point window_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration idle_{};
  std::vector<Transfer*> free_;
  std::vector<Start> ready_;  // handed over by their host, counted there already
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;  // retries
  std::minstd_rand random_;
  CURLM* multi_ = nullptr;
  int epoll_ = -1;
  bool timerSet_ = false;
  std::chrono::steady_clock::time_point timerAt_;
  // libcurl's own lifetime of a DNS cache entry, and when this loop's next
  // transfer drops the entries older than that
  static constexpr long kDnsCacheSeconds = 60;
  std::chrono::steady_clock::time_point nextDnsPrune_{};
  std::size_t inflight_ = 0;
  bool exhausted_ = false;
  // libcurl ran out of memory inside the multi handle (see ~Loop)
  bool broken_ = false;
};

}  // namespace detail
}  // namespace chanvet::http
