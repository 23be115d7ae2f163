#include "http/probe/loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "http/probe/host_limits.hpp"
#include "http/probe/lanes.hpp"
#include "http/probe/retry.hpp"
#include "http/url.hpp"

namespace chanvet::http::detail {
namespace {

// See IdleConnections.
constexpr std::size_t kMinIdleConnections = 16;

// The loop's windows: how often it looks at how much of its time it had
// nothing to do (waitForEvents), and tells its start budget.
constexpr std::chrono::milliseconds kWindow{5};

// How long a transfer may take and still count as quick: a tenth of the
// time limit, within 10 ms and 200 ms.
std::chrono::steady_clock::duration quickEnd(std::chrono::milliseconds timeout) {
  return std::clamp<std::chrono::milliseconds>(timeout / 10, std::chrono::milliseconds(10),
                                               std::chrono::milliseconds(200));
}

}  // namespace

std::size_t IdleConnections(std::size_t slots) { return std::max(slots, kMinIdleConnections); }

ProbeAnswer StoppedAnswer() {
  ProbeAnswer a;
  a.kind = ProbeAnswer::Kind::SendFailed;
  a.error = "stopped before it ended";
  a.failure = Failure::Stopped;
  a.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
  return a;
}

Loop::Loop(std::size_t count, const ProbeSettings& settings, ProbeHandler& handler, Lanes& work,
           std::size_t lane, std::size_t nslots, HostLimits* hosts)
    : count_(count),
      settings_(settings),
      handler_(handler),
      work_(work),
      lane_(lane),
      hosts_(hosts),
      shared_{settings, handler},
      nslots_(nslots),
      budget_(nslots, quickEnd(settings.Timeout)),
      random_(
          static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                     reinterpret_cast<std::uintptr_t>(this))) {
  for (std::size_t k = 0; k < nslots; ++k) slots_.emplace_back(shared_);
  free_.reserve(nslots);
  for (auto& t : slots_) free_.push_back(&t);
}

Loop::~Loop() {
  slots_.clear();
  // A multi handle that ran out of memory inside is left as it is, with
  // the transfers it still holds: libcurl does not always leave its state
  // sound after such a failure, and touching it again may crash.
  if (broken_) return;
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(shared_.RangeHeader);
  if (epoll_ >= 0) ::close(epoll_);
}

std::string Loop::Open() {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return "curl_multi_init failed";
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return std::string("epoll_create1: ") + std::strerror(errno);
  shared_.RangeHeader = Transfer::NewRangeHeader();
  if (shared_.RangeHeader == nullptr) return std::string(kOutOfMemory);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Idle connections are kept for the later requests of their origins
  // (the loop's lane, lanes.hpp), as many as there are slots and at least
  // kMinIdleConnections: the oldest idle one is closed to make room.
  // libcurl's own bound, four for each transfer it has seen at once, took a
  // sixth more memory over 20,000 channels on 4,000 origins (an idle TLS
  // connection holds tens of KB) for a few more reuses.
  const long most = static_cast<long>(nslots_);
  if (settings_.BoundConnections) {
    // Idle connections hold descriptors too: in flight and idle together
    // no more than there are slots.
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, most);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, most);
  } else {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(IdleConnections(nslots_)));
  }
  return {};
}

// Ends every request waiting for a retry or handed over by its host with
// endOne(index); one that held a place at its host passes it on, maybe to
// another waiting one, which then ends too.
template <class EndOne>
void Loop::endWaiting(EndOne endOne) {
  while (!ready_.empty() || !wakes_.empty()) {
    Start next;
    if (!ready_.empty()) {
      next = ready_.back();
      ready_.pop_back();
    } else {
      next = {wakes_.top().Index, wakes_.top().Attempt, false};
      wakes_.pop();
    }
    endOne(next.Index);
    if (next.HostPlace) {
      if (auto more = hosts_->Leave(next.Index))
        ready_.push_back({more->Index, more->Attempt, true});
    }
  }
}

bool Loop::Run() {
  try {
    drive();
    return true;
  } catch (const std::bad_alloc&) {
    for (auto& t : slots_) {
      if (!t.Busy) continue;
      if (t.InMulti && !broken_) {
        curl_multi_remove_handle(multi_, t.Easy());
        t.InMulti = false;
      }
      outOfMemory(t);
      release(t);
    }
    inflight_ = 0;
    endWaiting([this](std::size_t index) { outOfMemory(index); });
    return false;
  }
}

// Sockets are watched with epoll and driven with curl_multi_socket_action,
// so each wake-up costs in proportion to the sockets that are ready, not to
// all transfers of the loop.
void Loop::drive() {
  fill();
  epoll_event events[256];
  while (inflight_ > 0 || !wakes_.empty() || !ready_.empty()) {
    if (broken_) throw std::bad_alloc();
    int wait = 1000;
    if (timerSet_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            timerAt_ - std::chrono::steady_clock::now())
                            .count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, 1000));
    }
    if (!wakes_.empty()) {
      // Rounded up, so that the wait does not end just before the retry is due.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            wakes_.top().At - std::chrono::steady_clock::now())
                            .count() +
                        1;
      wait = std::min(wait, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    }
    wait = std::min(wait, untilAdmission());
    const int n = waitForEvents(events, 256, wait);
    for (int i = 0; i < n; ++i) {
      int flags = 0;
      if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
      act(events[i].data.fd, flags);
    }
    if (timerSet_ && std::chrono::steady_clock::now() >= timerAt_) {
      timerSet_ = false;
      act(CURL_SOCKET_TIMEOUT, 0);
    }
    collect();
    // Waits last a second at most, so a stop is seen within one.
    if (StopAsked(settings_)) {
      stopAll();
      break;
    }
    fill();
  }
}

// The run is to stop: the transfers in flight are taken out of the multi
// handle, and every request the loop holds (in a slot, waiting for a retry
// or handed over by its host) ends as stopped. The lane is left to the
// last loop to end (ProbeRun).
void Loop::stopAll() {
  exhausted_ = true;
  for (auto& t : slots_) {
    if (!t.Busy) continue;
    if (t.InMulti) {
      curl_multi_remove_handle(multi_, t.Easy());
      t.InMulti = false;
    }
    settleTicket(t);
    t.FollowUpDue = false;
    end(t, StoppedAnswer());
    t.DropFollowBody();
    release(t);
    free_.push_back(&t);
  }
  inflight_ = 0;
  endWaiting([this](std::size_t index) { handler_.Done(index, StoppedAnswer()); });
}

void Loop::act(curl_socket_t fd, int flags) {
  int running = 0;
  if (curl_multi_socket_action(multi_, fd, flags, &running) == CURLM_OUT_OF_MEMORY) {
    broken_ = true;
    throw std::bad_alloc();
  }
}

void Loop::collect() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    Transfer& t = Transfer::Of(easy);
    curl_multi_remove_handle(multi_, easy);
    t.InMulti = false;
    --inflight_;
    settleTicket(t);
    // the request goes on in its retry: the slot is free of it
    if (!t.OutOfMemory() && retryLater(t, rc))
      t.Busy = false;
    else
      finish(t, rc);
    if (t.FollowUpDue && followUp(t)) {
      ++inflight_;  // the same slot goes on with the index's next request
      continue;
    }
    t.DropFollowBody();
    release(t);
    free_.push_back(&t);
  }
}

// With retries left and an end that is worth another try, the request
// waits for its pause on the loop's timer (holding no slot) instead of
// ending.
bool Loop::retryLater(Transfer& t, CURLcode rc) {
  if (t.Attempt >= settings_.Retries || t.RequestNumber() > 1) return false;
  if (!IsRetryable(rc, t.FinalStatus(rc))) return false;
  const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  const auto pause = RetryPause(t.Attempt + 1, t.RetryAfter(), r);
  wakes_.push({std::chrono::steady_clock::now() + pause, t.Index, t.Attempt + 1});
  return true;
}

// The slot's transfer is over: its own headers go, and its place at its
// host passes to the next request waiting there.
void Loop::release(Transfer& t) {
  t.DropOwnHeaders();
  if (t.HostPlace) {
    t.HostPlace = false;
    if (auto next = hosts_->Leave(t.Index)) ready_.push_back({next->Index, next->Attempt, true});
  }
}

int Loop::onSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
  auto* self = static_cast<Loop*>(user);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(self->epoll_, EPOLL_CTL_DEL, fd, nullptr);
    return 0;
  }
  epoll_event ev{};
  ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  ev.data.fd = fd;
  if (::epoll_ctl(self->epoll_, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
    ::epoll_ctl(self->epoll_, EPOLL_CTL_ADD, fd, &ev);
  return 0;
}

int Loop::onTimer(CURLM*, long ms, void* user) {
  auto* self = static_cast<Loop*>(user);
  if (ms < 0) {
    self->timerSet_ = false;
  } else {
    self->timerSet_ = true;
    self->timerAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  return 0;
}

// Starts requests while a slot is free and the start budget allows:
// first those handed over by their host, then retries that are due, then
// new indices while any are left.
void Loop::fill() {
  if (StopAsked(settings_)) return;
  budget_.Age(std::chrono::steady_clock::now());
  while (!broken_ && !free_.empty() && budget_.MayStart()) {
    Start next;
    if (!ready_.empty()) {
      next = ready_.back();
      ready_.pop_back();
    } else if (!wakes_.empty() && wakes_.top().At <= std::chrono::steady_clock::now()) {
      next = {wakes_.top().Index, wakes_.top().Attempt, false};
      wakes_.pop();
      if (!enter(next)) continue;
    } else if (!exhausted_) {
      const std::size_t i = work_.Take(lane_);
      if (i >= count_) {
        exhausted_ = true;
        continue;
      }
      next = {i, 0, false};
      if (!enter(next)) continue;
    } else {
      break;
    }
    Transfer* t = free_.back();
    if (launch(*t, next)) {
      free_.pop_back();
      ++inflight_;
    }
  }
  if (!free_.empty() && !budget_.MayStart() && hasWork()) heldBack_ = true;
}

// Whether a request waits to start: handed over by its host, a retry that
// is due, or new indices maybe left in the lanes.
bool Loop::hasWork() const {
  return !ready_.empty() || !exhausted_ ||
         (!wakes_.empty() && wakes_.top().At <= std::chrono::steady_clock::now());
}

// Takes a place at the request's host; false when it waits there instead.
bool Loop::enter(Start& next) {
  if (hosts_ == nullptr) return true;
  if (!hosts_->Enter({next.Index, next.Attempt})) return false;
  next.HostPlace = true;
  return true;
}

// Arms and sends the first request of `next` in `t`; false when it ended at
// once (then Done has been called).
bool Loop::launch(Transfer& t, const Start& next) {
  t.Take(next.Index, next.Attempt, next.HostPlace);
  try {
    const Arming armed = t.ArmFirst();
    if (!armed.Ready) {
      end(t, armed.Answer);
      release(t);
      return false;
    }
    return send(t);
  } catch (const std::bad_alloc&) {
    if (t.Busy) outOfMemory(t);
    release(t);
    return false;
  }
}

// Reads the answer of `t`, and ends its request with it unless the handler
// asks for a follow-up (sent by collect(), once this transfer is out of the
// multi handle).
void Loop::finish(Transfer& t, CURLcode rc) {
  if (t.OutOfMemory()) {
    outOfMemory(t);
    return;
  }
  try {
    const ProbeAnswer a = t.Read(rc);
    if (settings_.FollowUps && a.kind == ProbeAnswer::Kind::Answered &&
        t.RequestNumber() < kProbeMaxRequests &&
        handler_.Follow(t.Index, t.RequestNumber(), a, t.NextFollowUp())) {
      t.FollowUpDue = true;
      return;
    }
    end(t, a);
  } catch (const std::bad_alloc&) {
    if (t.Busy) outOfMemory(t);
  }
}

// Sends the follow-up the handler asked for in the slot, which still holds
// its index (and its place at its host); false when it ended at once
// (then Done has been called).
bool Loop::followUp(Transfer& t) {
  t.FollowUpDue = false;
  try {
    const Arming armed = t.ArmFollowUp();
    if (!armed.Ready) {
      end(t, armed.Answer);
      release(t);
      return false;
    }
    return send(t);
  } catch (const std::bad_alloc&) {
    if (t.Busy) outOfMemory(t);
    return false;
  }
}

// At the end of every transfer libcurl walks the whole DNS cache for
// entries past their time: with the cache shared by all loops and tens of
// thousands of hosts, those walks took a third of the CPU time of 100,000
// channels on 20,000 origins. Transfers take the cache as it is (-1: no
// entry goes stale and nothing is walked), and one transfer a second of
// each loop keeps libcurl's 60 seconds, so that its end drops the entries
// older than that.
void Loop::pruneDnsNowAndThen(CURL* e, std::chrono::steady_clock::time_point now) {
  const bool prune = now >= nextDnsPrune_;
  if (prune) nextDnsPrune_ = now + std::chrono::seconds(1);
  curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, prune ? kDnsCacheSeconds : -1L);
}

// Puts an armed transfer into the multi handle; false when it ended instead
// (then Done has been called). A first request also decides whether its
// connection stays, prunes the DNS cache now and then, and counts in the
// start budget; a follow-up goes on the time and the place of its index.
bool Loop::send(Transfer& t) {
  const bool first = t.RequestNumber() == 1;
  std::optional<std::uint64_t> ticket;
  if (first) {
    // The connection goes when no request of the lane soon needs it; with
    // follow-ups the next request of the channel may still need it.
    if (!settings_.FollowUps)
      curl_easy_setopt(t.Easy(), CURLOPT_FORBID_REUSE, work_.CloseAfter(t.Index) ? 1L : 0L);
    const auto now = std::chrono::steady_clock::now();
    pruneDnsNowAndThen(t.Easy(), now);
    // Counted before the handle goes into the multi handle: counting may run
    // out of memory, and then no transfer may be left running in a free slot.
    ticket = budget_.Started(now);
  }
  const CURLMcode mc = curl_multi_add_handle(multi_, t.Easy());
  if (mc != CURLM_OK && ticket) budget_.Forget(*ticket);
  if (mc == CURLM_OUT_OF_MEMORY) {
    broken_ = true;
    outOfMemory(t);
    release(t);
    return false;
  }
  if (mc != CURLM_OK) {
    end(t, t.Unsent(ProbeAnswer::Kind::SendFailed, RequestError(*t.Sent(), curl_multi_strerror(mc)),
                    Failure::Other));
    release(t);
    return false;
  }
  t.InMulti = true;
  t.StartTicket = ticket;
  return true;
}

// The slot's transfer has ended; the budget learns how long it took.
void Loop::settleTicket(Transfer& t) {
  if (!t.StartTicket) return;
  budget_.Finished(*t.StartTicket, std::chrono::steady_clock::now(), busy_);
  t.StartTicket.reset();
}

// Milliseconds until the budget may let another transfer start, when it is
// what holds back work that waits for a slot: the next transfer it stops
// counting, or the end of the window (then an idle window may raise the
// limit); else the longest wait.
int Loop::untilAdmission() const {
  if (budget_.MayStart() || free_.empty()) return 1000;
  if (ready_.empty() && wakes_.empty() && exhausted_) return 1000;
  const auto now = std::chrono::steady_clock::now();
  auto at = window_ + kWindow;
  if (const auto age = budget_.NextAge()) at = std::min(at, *age);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// epoll_wait, keeping the share of the last few milliseconds the loop had
// nothing to do: with less than a tenth of them, the loop counts as busy.
// Each window's share goes to the start budget.
// Only a wait that found no event ready counts as idle; a thread that
// another process keeps off the CPU while events wait is busy, not idle.
int Loop::waitForEvents(epoll_event* events, int most, int wait) {
  int n = ::epoll_wait(epoll_, events, most, 0);
  auto now = std::chrono::steady_clock::now();
  if (n == 0 && wait > 0) {
    const auto asleep = now;
    n = ::epoll_wait(epoll_, events, most, wait);
    now = std::chrono::steady_clock::now();
    idle_ += now - asleep;
  }
  if (now - window_ >= kWindow) {
    busy_ = idle_ * 10 < now - window_;
    budget_.Window(now - window_, idle_, heldBack_);
    heldBack_ = false;
    window_ = now;
    idle_ = {};
  }
  return n;
}

// Ends the slot's request with `a`; the slot is then free of it.
void Loop::end(Transfer& t, const ProbeAnswer& a) {
  t.Busy = false;
  handler_.Done(t.Index, a);
}

// Ends the slot's request as a failed send for want of memory.
void Loop::outOfMemory(Transfer& t) { end(t, t.Lost()); }

// Ends a request that holds no slot (waiting for a retry, or handed over by
// its host) for want of memory.
void Loop::outOfMemory(std::size_t index) {
  std::string message;
  const ProbeAnswer a = Transfer::LostAnswer(handler_.Url(index), message);
  handler_.Done(index, a);
}

}  // namespace chanvet::http::detail
