#include "http/probe_loop.hpp"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <new>
#include <thread>
#include <system_error>
#include <vector>

#include "http/probe/start_budget.hpp"
#include "http/probe/cpus.hpp"
#include "http/header_block.hpp"
#include "http/probe/host_limits.hpp"
#include "http/probe/lanes.hpp"
#include "http/probe/retry.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"
#include "utils/text.hpp"

namespace chanvet::http {
namespace {

// The request header of every probe, every hop included: the bytes the body
// limit keeps.
const std::string kRangeHeader = "Range: bytes=0-" + std::to_string(kProbeBodyLimit - 1);

// The cause of a probe that memory ran out for, and its text when not even
// the request's own could be made.
constexpr std::string_view kOutOfMemory = "out of memory";

// What a slot of a run with follow-ups holds besides (made with the slot's
// first request): when the index's time runs out, the follow-up asked for,
// its URL, and the body of one that keeps more than Slot::Body holds.
struct FollowState {
  std::chrono::steady_clock::time_point Deadline;
  ProbeFollowUp Next;
  std::string Url;
  std::string Big;
  std::size_t Keep = kProbeBodyLimit;
};

// One request slot of a loop: the reused easy handle, URL handle and the
// small fixed buffers of the transfer in it.
struct Slot {
  CURL* Easy = nullptr;
  CURLU* Url = nullptr;
  std::size_t Index = 0;
  unsigned Attempt = 0;  // the retry this transfer is (0: the first try)
  bool Gated = false;    // counted in flight to its host (HostLimits)
  bool ReadRetryAfter = false;
  long RetryAfter = -1;               // seconds the final answer's Retry-After asks; -1: none
  const std::string* Sent = nullptr;  // the URL sent
  std::string SentUrl;                // the URL less its suffix, when it has one
  curl_slist* Own = nullptr;          // the request's own header list, when it has extras

  char Body[kProbeBodyLimit];
  std::size_t BodyLen = 0;
  HeaderBlocks Blocks;
  bool HeaderFlood = false;  // the transfer was ended for passing kProbeHeaderLimit

  char ErrBuf[CURL_ERROR_SIZE];
  std::string Message;

  // Follow-ups (ProbeSettings::FollowUps): the request of its index this
  // is, and the rest, made only for a run with them.
  unsigned Number = 1;
  bool Follow = false;    // F->Next is to be sent when this transfer is collected
  bool Followed = false;  // the easy handle carries a follow-up's options
  bool BigBody = false;   // this transfer's body goes to F->Big
  std::unique_ptr<FollowState> F;

  bool Busy = false;         // request Index is taken and not yet ended
  bool InMulti = false;      // Easy is in the loop's multi handle
  bool OutOfMemory = false;  // a callback of the transfer could not allocate
  bool Young = false;        // started and counted in the loop's StartBudget as YoungId
  std::uint64_t YoungId = 0;

  // Ready for the next transfer.
  void clear() {
    BodyLen = 0;
    Blocks = {};
    HeaderFlood = false;
    ErrBuf[0] = '\0';
    Message.clear();
    RetryAfter = -1;
    OutOfMemory = false;
  }
};

// Keeps at most kProbeBodyLimit bytes. Exactly that many end the transfer
// normally (a 206 of 512 bytes leaves the connection reusable); more than that
// means the server ignored the range, and the transfer is cut off.
std::size_t onBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* s = static_cast<Slot*>(user);
  const std::size_t len = size * nmemb;
  const std::size_t room = kProbeBodyLimit - s->BodyLen;
  if (len > room) {
    std::memcpy(s->Body + s->BodyLen, data, room);
    s->BodyLen = kProbeBodyLimit;
    return CURL_WRITEFUNC_ERROR;
  }
  std::memcpy(s->Body + s->BodyLen, data, len);
  s->BodyLen += len;
  return len;
}

// onBody for a follow-up that keeps more than a probe: into Big, up to Keep
// bytes, the rest cut off the same way.
std::size_t onFollowBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* s = static_cast<Slot*>(user);
  const std::size_t len = size * nmemb;
  const std::size_t room = s->F->Keep - s->F->Big.size();
  try {
    s->F->Big.append(data, std::min(len, room));
  } catch (const std::bad_alloc&) {
    s->OutOfMemory = true;
    return 0;
  }
  return len > room ? CURL_WRITEFUNC_ERROR : len;
}

// A Retry-After field of the answer being read, kept for the retry's pause.
void noteRetryAfter(Slot& s, std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (!utils::IStartsWith(line, kName)) return;
  if (auto v = ParseRetryAfter(utils::TrimSpaceTabCrLf(line.substr(kName.size())),
                               static_cast<std::int64_t>(std::time(nullptr)))) {
    s.RetryAfter = static_cast<long>(*v);
  }
}

// Follows the header blocks of every hop; a block that ends without being a
// redirect that curl follows is the final answer. A hop whose headers pass
// kProbeHeaderLimit ends the transfer: libcurl keeps every header line of a
// transfer, and thousands of probes at once would hold them all.
std::size_t onHeader(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* s = static_cast<Slot*>(user);
  const std::size_t len = size * nmemb;
  HeaderBlocks::Line line{};
  try {
    line = s->Blocks.Feed(std::string_view(data, len));
  } catch (const std::bad_alloc&) {
    s->OutOfMemory = true;
    return 0;  // no exception may cross libcurl
  }
  if (s->Blocks.HopBytes() > kProbeHeaderLimit) {
    s->HeaderFlood = true;
    return 0;
  }
  switch (line) {
    case HeaderBlocks::Line::Status:
      s->BodyLen = 0;  // a body before this answer was a hop's
      if (s->BigBody) s->F->Big.clear();
      s->RetryAfter = -1;
      break;
    case HeaderBlocks::Line::End:
      // libcurl would follow any 3xx with a Location (300, 304, ...); such an
      // answer is final: stop here, it needs no body (a status below 400 is
      // online whatever the body).
      if (const Block* f = s->Blocks.Final();
          f != nullptr && f->Status >= 300 && f->Status < 400 && f->Location) {
        return 0;
      }
      break;
    case HeaderBlocks::Line::Field:
      if (s->ReadRetryAfter) noteRetryAfter(*s, std::string_view(data, len));
      break;
    case HeaderBlocks::Line::Outside: break;
  }
  return len;
}

}  // namespace

std::size_t ProbeLoopCount(std::size_t routines) {
  const std::size_t cpus = UsableCpuCount();
  // Each loop keeps its own connections, and libcurl looks for a reusable one
  // by walking all connections of the loop to the host, so more loops with
  // fewer slots each make every transfer cheaper (measured with bench/probe).
  std::size_t loops = std::clamp<std::size_t>(cpus, 1, 16);
  loops = std::min(loops, (routines + 15) / 16);
  return std::max<std::size_t>(loops, 1);
}

namespace {

// Idle connections a loop of `slots` slots keeps: as many as its slots, but
// a few at least, so that a small run over a few origins in turn (one slot
// taking them one after the other) still finds each origin's connection.
constexpr std::size_t kMinIdleConnections = 16;
std::size_t idleConnections(std::size_t slots) { return std::max(slots, kMinIdleConnections); }

}  // namespace

struct ProbeRun::Impl {
  std::size_t Count;
  ProbeSettings Settings;
  ProbeHandler& Handler;
  std::unique_ptr<HostLimits> Hosts;  // with a per-host limit only
  std::unique_ptr<Lanes> Work;        // the indices, a lane per loop
  std::vector<std::thread> Threads;
  // Loops not yet ended, plus one held by the constructor while it starts
  // them: the last to leave ends what no loop took.
  std::atomic<std::size_t> Active{1};
  std::mutex StartLock;
  std::string StartError;  // why the first loop that could not start did not
  // A loop could not be made, or gave up, for want of memory.
  std::atomic<bool> OutOfMemory{false};

  Impl(std::size_t count, ProbeSettings settings, ProbeHandler& handler)
      : Count(count), Settings(std::move(settings)), Handler(handler) {}

  void run(std::size_t nslots, std::size_t lane);
  void leave();
};

namespace {

// A request the loop is to start: which, at what retry, and whether it is
// counted in flight to its host already.
struct Start {
  std::size_t Index = 0;
  unsigned Attempt = 0;
  bool Gated = false;
};

// A retry waiting for its time.
struct Wake {
  std::chrono::steady_clock::time_point At;
  std::size_t Index;
  unsigned Attempt;
  bool operator>(const Wake& o) const { return At > o.At; }
};

class Loop {
 public:
  Loop(std::size_t count, const ProbeSettings& settings, ProbeHandler& handler, Lanes& work,
       std::size_t lane, std::size_t nslots, HostLimits* hosts)
      : count_(count),
        settings_(settings),
        timeout_(settings.Timeout),
        handler_(handler),
        work_(work),
        lane_(lane),
        hosts_(hosts),
        slots_(nslots),
        nslots_(nslots),
        quick_(quickEnd(settings.Timeout)),
        budget_(nslots, quick_),
        random_(
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                       reinterpret_cast<std::uintptr_t>(this))) {
    free_.reserve(nslots);
    for (auto& s : slots_) free_.push_back(&s);
  }

  ~Loop() {
    for (auto& s : slots_) {
      if (s.Easy != nullptr && !s.InMulti) curl_easy_cleanup(s.Easy);
      if (s.Url != nullptr) curl_url_cleanup(s.Url);
      curl_slist_free_all(s.Own);
    }
    // A multi handle that ran out of memory inside is left as it is, with
    // the transfers it still holds: libcurl does not always leave its state
    // sound after such a failure, and touching it again may crash.
    if (broken_) return;
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
    if (epoll_ >= 0) ::close(epoll_);
  }

  // Makes the multi handle, the epoll set and the request header. Empty when
  // the loop can run; otherwise why not, and the loop must not run (it has
  // taken no request).
  std::string start() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return "curl_multi_init failed";
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return std::string("epoll_create1: ") + std::strerror(errno);
    headers_ = curl_slist_append(nullptr, kRangeHeader.c_str());
    if (headers_ == nullptr) return "out of memory";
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
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(idleConnections(nslots_)));
    }
    return {};
  }

  // Runs the transfers until none is left. When memory runs out where the
  // loop cannot handle it by itself, every request it holds ends as a failed
  // send, it takes no more, and false is returned.
  bool run() {
    try {
      drive();
      return true;
    } catch (const std::bad_alloc&) {
      for (auto& s : slots_) {
        if (!s.Busy) continue;
        if (s.InMulti && !broken_) {
          curl_multi_remove_handle(multi_, s.Easy);
          s.InMulti = false;
        }
        outOfMemory(s);
        release(s);
      }
      inflight_ = 0;
      // Requests waiting for a retry or handed over by their host end too;
      // one that held a place at its host passes it on, maybe to another.
      while (!ready_.empty() || !wakes_.empty()) {
        Start next;
        if (!ready_.empty()) {
          next = ready_.back();
          ready_.pop_back();
        } else {
          next = {wakes_.top().Index, wakes_.top().Attempt, false};
          wakes_.pop();
        }
        outOfMemory(next.Index);
        if (next.Gated) {
          if (auto more = hosts_->Leave(next.Index))
            ready_.push_back({more->Index, more->Attempt, true});
        }
      }
      return false;
    }
  }

 private:
  // Sockets are watched with epoll and driven with curl_multi_socket_action,
  // so each wake-up costs in proportion to the sockets that are ready, not to
  // all transfers of the loop.
  void drive() {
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
      fill();
    }
  }

  void act(curl_socket_t fd, int flags) {
    int running = 0;
    if (curl_multi_socket_action(multi_, fd, flags, &running) == CURLM_OUT_OF_MEMORY) {
      broken_ = true;
      throw std::bad_alloc();
    }
  }

  void collect() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      Slot* s = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
      curl_multi_remove_handle(multi_, easy);
      s->InMulti = false;
      --inflight_;
      youngOver(*s);
      // the request goes on in its retry: the slot is free of it
      if (!s->OutOfMemory && retryLater(*s, rc))
        s->Busy = false;
      else
        finish(*s, rc);
      if (s->Follow && followUp(*s)) {
        ++inflight_;  // the same slot goes on with the index's next request
        continue;
      }
      if (s->Followed) std::string().swap(s->F->Big);
      release(*s);
      free_.push_back(s);
    }
  }

  // With retries left and an end that is worth another try, the request
  // waits for its pause on the loop's timer (holding no slot) instead of
  // ending.
  bool retryLater(Slot& s, CURLcode rc) {
    if (s.Attempt >= settings_.Retries || s.Number > 1) return false;
    const Block* answer = s.Blocks.Final();
    long status = answer != nullptr ? answer->Status : 0;
    if (answer == nullptr && rc == CURLE_OK)
      curl_easy_getinfo(s.Easy, CURLINFO_RESPONSE_CODE, &status);
    if (!IsRetryable(rc, status)) return false;
    const long retryAfter = answer != nullptr ? s.RetryAfter : -1;
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    const auto pause = RetryPause(s.Attempt + 1, retryAfter, r);
    wakes_.push({std::chrono::steady_clock::now() + pause, s.Index, s.Attempt + 1});
    return true;
  }

  // The slot's transfer is over: its own headers go, and its place at its
  // host passes to the next request waiting there.
  void release(Slot& s) {
    // a handle left in a broken multi handle keeps its list (see ~Loop)
    if (s.Own != nullptr && !s.InMulti) {
      curl_easy_setopt(s.Easy, CURLOPT_HTTPHEADER, headers_);
      curl_slist_free_all(s.Own);
      s.Own = nullptr;
    }
    if (s.Gated) {
      s.Gated = false;
      if (auto next = hosts_->Leave(s.Index)) ready_.push_back({next->Index, next->Attempt, true});
    }
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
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

  static int onTimer(CURLM*, long ms, void* user) {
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
  void fill() {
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
      Slot* s = free_.back();
      if (launch(*s, next)) {
        free_.pop_back();
        ++inflight_;
      }
    }
  }

  // Takes a place at the request's host; false when it waits there instead.
  bool enter(Start& next) {
    if (hosts_ == nullptr) return true;
    if (!hosts_->Enter({next.Index, next.Attempt})) return false;
    next.Gated = true;
    return true;
  }

  // At the end of every transfer libcurl walks the whole DNS cache for
  // entries past their time: with the cache shared by all loops and tens of
  // thousands of hosts, those walks took a third of the CPU time of 100,000
  // channels on 20,000 origins. Transfers take the cache as it is (-1: no
  // entry goes stale and nothing is walked), and one transfer a second of
  // each loop keeps libcurl's 60 seconds, so that its end drops the entries
  // older than that.
  void pruneDnsNowAndThen(CURL* e, std::chrono::steady_clock::time_point now) {
    const bool prune = now >= nextDnsPrune_;
    if (prune) nextDnsPrune_ = now + std::chrono::seconds(1);
    curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, prune ? kDnsCacheSeconds : -1L);
  }

  // The slot's easy handle with every option that is the same for all probes.
  bool prepare(Slot& s) {
    CURL* e = curl_easy_init();
    if (e == nullptr) return false;
    s.Easy = e;
    UseProbeProfile(e, timeout_);
    if (!settings_.UserAgent.empty())
      curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.UserAgent.c_str());
    s.ReadRetryAfter = settings_.Retries > 0;
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.ErrBuf);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
    return true;
  }

  // How long a transfer may take and still count as quick: a tenth of the
  // time limit, within 10 ms and 200 ms.
  static std::chrono::steady_clock::duration quickEnd(std::chrono::milliseconds timeout) {
    return std::clamp<std::chrono::milliseconds>(timeout / 10, std::chrono::milliseconds(10),
                                                 std::chrono::milliseconds(200));
  }

  // The slot's transfer has ended; the budget learns how long it took.
  void youngOver(Slot& s) {
    if (!s.Young) return;
    s.Young = false;
    budget_.Finished(s.YoungId, std::chrono::steady_clock::now(), busy_);
  }

  // Milliseconds until the budget may let another transfer start, when it is
  // what holds back work that waits for a slot; else the longest wait.
  int untilAdmission() const {
    if (budget_.MayStart() || free_.empty()) return 1000;
    if (ready_.empty() && wakes_.empty() && exhausted_) return 1000;
    const auto at = budget_.NextAge();
    if (!at) return 1000;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *at - std::chrono::steady_clock::now())
                          .count() +
                      1;
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
  }

  // epoll_wait, keeping the share of the last few milliseconds the loop had
  // nothing to do: with less than a tenth of them, the loop counts as busy.
  // Only a wait that found no event ready counts as idle; a thread that
  // another process keeps off the CPU while events wait is busy, not idle.
  int waitForEvents(epoll_event* events, int most, int wait) {
    int n = ::epoll_wait(epoll_, events, most, 0);
    auto now = std::chrono::steady_clock::now();
    if (n == 0 && wait > 0) {
      const auto asleep = now;
      n = ::epoll_wait(epoll_, events, most, wait);
      now = std::chrono::steady_clock::now();
      idle_ += now - asleep;
    }
    if (now - window_ >= std::chrono::milliseconds(5)) {
      busy_ = idle_ * 10 < now - window_;
      window_ = now;
      idle_ = {};
    }
    return n;
  }

  // Ends the slot's request with `a`; the slot is then free of it.
  void end(Slot& s, const ProbeAnswer& a) {
    s.Busy = false;
    handler_.Done(s.Index, a);
  }

  // Reports a probe that ended before any transfer; false, for launch().
  // CheckedAt is set only when a request was built (a failed send).
  bool failed(Slot& s, ProbeAnswer::Kind kind, std::string message, CURLcode code) {
    s.Message = std::move(message);
    ProbeAnswer a;
    a.kind = kind;
    a.error = s.Message;
    a.curlCode = code;
    if (kind != ProbeAnswer::Kind::NotBuilt)
      a.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    end(s, a);
    release(s);
    return false;
  }

  // The answer of a request that memory ran out for: a failed send, with the
  // request's own words when there is room for them (in `message`).
  static ProbeAnswer lostAnswer(const std::string& url, std::string& message) {
    ProbeAnswer a;
    a.kind = ProbeAnswer::Kind::SendFailed;
    a.error = kOutOfMemory;
    a.curlCode = CURLE_OUT_OF_MEMORY;
    try {
      message = RequestError(url, kOutOfMemory);
      a.error = message;
    } catch (const std::bad_alloc&) {}
    a.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    return a;
  }

  // Ends the slot's request as a failed send for want of memory.
  void outOfMemory(Slot& s) {
    const ProbeAnswer a =
        lostAnswer(s.Sent != nullptr ? *s.Sent : handler_.Url(s.Index), s.Message);
    end(s, a);
  }

  // Ends a request that holds no slot (waiting for a retry, or handed over by
  // its host) for want of memory.
  void outOfMemory(std::size_t index) {
    std::string message;
    const ProbeAnswer a = lostAnswer(handler_.Url(index), message);
    handler_.Done(index, a);
  }

  // The Range header and the request's own lines, or null when out of memory.
  static curl_slist* ownHeaders(std::string_view lines) {
    curl_slist* list = nullptr;
    return headerList(kRangeHeader, lines, list) ? list : nullptr;
  }

  bool launch(Slot& s, const Start& next) {
    s.clear();
    s.Index = next.Index;
    s.Attempt = next.Attempt;
    s.Gated = next.Gated;
    s.Sent = nullptr;
    s.Busy = true;
    try {
      if (settings_.FollowUps) {
        s.Number = 1;
        if (!s.F) s.F = std::make_unique<FollowState>();
        s.F->Deadline = std::chrono::steady_clock::now() + timeout_;
      }
      return start(s);
    } catch (const std::bad_alloc&) {
      if (s.Busy) outOfMemory(s);
      release(s);
      return false;
    }
  }

  // launch() of the request in `s`.
  bool start(Slot& s) {
    if (s.Followed) unfollow(s);
    s.Sent = &handler_.Url(s.Index);
    std::string_view own;
    if (settings_.EntryHeaders) {
      const ProbeExtras x = handler_.Extras(s.Index);
      if (x.UrlLength < s.Sent->size()) {
        s.SentUrl.assign(*s.Sent, 0, x.UrlLength);
        s.Sent = &s.SentUrl;
      }
      own = x.Headers;
    }
    const std::string& url = *s.Sent;
    if (s.Url == nullptr) s.Url = curl_url();
    UrlCheck check = CheckUrl(s.Url, url, UrlUse::Probe);
    if (check.Fault == UrlFault::NoScheme) {
      // A URL without a scheme makes a request that no transport takes: the
      // send fails.
      return failed(s, ProbeAnswer::Kind::SendFailed, std::move(check.Error), CURLE_URL_MALFORMAT);
    }
    if (check.Fault != UrlFault::None) {
      return failed(s, ProbeAnswer::Kind::NotBuilt, std::move(check.Error), CURLE_URL_MALFORMAT);
    }
    if (s.Easy == nullptr && !prepare(s)) {
      return failed(s, ProbeAnswer::Kind::SendFailed, RequestError(url, "out of memory"),
                    CURLE_OUT_OF_MEMORY);
    }
    CURL* e = s.Easy;
    if (!own.empty()) {
      s.Own = ownHeaders(own);
      if (s.Own == nullptr) {
        return failed(s, ProbeAnswer::Kind::SendFailed, RequestError(url, "out of memory"),
                      CURLE_OUT_OF_MEMORY);
      }
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.Own);
    }
    // Everything else was set once for the slot; a finished transfer leaves
    // the handle ready for the next URL.
    curl_easy_setopt(e, CURLOPT_CURLU, s.Url);
    // The connection goes when no request of the lane soon needs it; with
    // follow-ups the next request of the channel may still need it.
    if (!settings_.FollowUps)
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, work_.CloseAfter(s.Index) ? 1L : 0L);
    const auto now = std::chrono::steady_clock::now();
    pruneDnsNowAndThen(e, now);
    // Counted before the handle goes into the multi handle: counting may run
    // out of memory, and then no transfer may be left running in a free slot.
    s.YoungId = budget_.Started(now);
    const CURLMcode mc = curl_multi_add_handle(multi_, e);
    if (mc != CURLM_OK) budget_.Forget(s.YoungId);
    if (mc == CURLM_OUT_OF_MEMORY) {
      broken_ = true;
      outOfMemory(s);
      release(s);
      return false;
    }
    if (mc != CURLM_OK) {
      return failed(s, ProbeAnswer::Kind::SendFailed, RequestError(url, curl_multi_strerror(mc)),
                    CURLE_FAILED_INIT);
    }
    s.InMulti = true;
    s.Young = true;
    return true;
  }

  void finish(Slot& s, CURLcode rc) {
    if (s.OutOfMemory) {
      outOfMemory(s);
      return;
    }
    try {
      answer(s, rc);
    } catch (const std::bad_alloc&) {
      if (s.Busy) outOfMemory(s);
    }
  }

  // finish() of a transfer that had the memory it needed.
  void answer(Slot& s, CURLcode rc) {
    ProbeAnswer a;
    a.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    a.curlCode = rc;
    curl_off_t micros = 0;
    if (curl_easy_getinfo(s.Easy, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
      a.elapsedMs = static_cast<std::int64_t>(micros / 1000);
    // A failure after the final answer's headers (the cut-off of a body past
    // the limit, a time limit hit while reading the body) still leaves an
    // answer; its body is what was read before.
    const Block* answer = s.Blocks.Final();
    if (s.HeaderFlood) {
      s.Message = RequestError(handler_.Url(s.Index), HeaderLimitCause(kProbeHeaderLimit));
      a.kind = ProbeAnswer::Kind::SendFailed;
      a.error = s.Message;
    } else if (rc == CURLE_OK || answer != nullptr) {
      a.kind = ProbeAnswer::Kind::Answered;
      if (answer != nullptr) {
        a.status = answer->Status;
        a.contentType = answer->Type;
      } else {
        long code = 0;
        curl_easy_getinfo(s.Easy, CURLINFO_RESPONSE_CODE, &code);
        a.status = code;
        a.contentType = s.Blocks.Current().Type;
      }
      a.body = s.BigBody ? std::string_view(s.F->Big) : std::string_view(s.Body, s.BodyLen);
      if (settings_.FollowUps) {
        a.whole = rc == CURLE_OK && a.body.size() < (s.BigBody ? s.F->Keep : kProbeBodyLimit);
        // libcurl's effective URL of a reused handle is the URL it was given
        // first until a redirect replaces it: only a redirect's is taken.
        long hops = 0;
        char* where = nullptr;
        a.finalUrl = *s.Sent;
        if (curl_easy_getinfo(s.Easy, CURLINFO_REDIRECT_COUNT, &hops) == CURLE_OK && hops > 0 &&
            curl_easy_getinfo(s.Easy, CURLINFO_EFFECTIVE_URL, &where) == CURLE_OK && where)
          a.finalUrl = where;
      }
    } else {
      s.Message = RequestError(*s.Sent, TransferCause(s.Easy, rc, s.ErrBuf));
      a.kind = ProbeAnswer::Kind::SendFailed;
      long osErr = 0;
      if (rc == CURLE_COULDNT_CONNECT &&
          curl_easy_getinfo(s.Easy, CURLINFO_OS_ERRNO, &osErr) == CURLE_OK)
        a.osErrno = static_cast<int>(osErr);
      a.error = s.Message;
    }
    if (settings_.FollowUps && a.kind == ProbeAnswer::Kind::Answered &&
        s.Number < kProbeMaxRequests && handler_.Follow(s.Index, s.Number, a, s.F->Next)) {
      s.Follow = true;  // sent by collect(), once this transfer is out of the multi handle
      return;
    }
    end(s, a);
  }

  // ---- follow-ups ----

  // Sends the follow-up the handler asked for in the slot, which still holds
  // its index (and its place at its host); false when it ended at once
  // (then Done has been called).
  bool followUp(Slot& s) {
    s.Follow = false;
    try {
      return sendFollowUp(s);
    } catch (const std::bad_alloc&) {
      if (s.Busy) outOfMemory(s);
      return false;
    }
  }

  bool sendFollowUp(Slot& s) {
    if (s.Own != nullptr) {
      curl_slist_free_all(s.Own);
      s.Own = nullptr;
    }
    s.clear();
    FollowState& f = *s.F;
    f.Big.clear();
    ++s.Number;
    f.Url = std::move(f.Next.Url);
    s.Sent = &f.Url;
    const std::string& url = f.Url;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          f.Deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      return failed(s, ProbeAnswer::Kind::SendFailed,
                    RequestError(url, "the time limit ran out before this request"),
                    CURLE_OPERATION_TIMEDOUT);
    }
    UrlCheck check = CheckUrl(s.Url, url, UrlUse::Probe);
    if (check.Fault != UrlFault::None) {
      return failed(s, ProbeAnswer::Kind::NotBuilt, std::move(check.Error), CURLE_URL_MALFORMAT);
    }
    std::string range;
    if (f.Next.Ranged) {
      const std::int64_t from = std::max<std::int64_t>(f.Next.From, 0);
      const auto span =
          static_cast<std::int64_t>(std::clamp<std::size_t>(f.Next.Keep, 1, kFollowBodyLimit));
      std::int64_t to = from <= INT64_MAX - (span - 1) ? from + span - 1 : INT64_MAX;
      if (f.Next.To >= from) to = std::min(to, f.Next.To);
      range = "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to);
    }
    std::string_view own;
    if (settings_.EntryHeaders) own = handler_.Extras(s.Index).Headers;
    if (!headerList(range, own, s.Own)) {
      return failed(s, ProbeAnswer::Kind::SendFailed, RequestError(url, "out of memory"),
                    CURLE_OUT_OF_MEMORY);
    }
    CURL* e = s.Easy;
    s.Followed = true;
    f.Keep = std::min(f.Next.Keep, kFollowBodyLimit);
    s.BigBody = f.Keep > kProbeBodyLimit;
    if (!s.BigBody) f.Keep = kProbeBodyLimit;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.Own);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, s.BigBody ? onFollowBody : onBody);
    curl_easy_setopt(e, CURLOPT_CURLU, s.Url);
    const CURLMcode mc = curl_multi_add_handle(multi_, e);
    if (mc == CURLM_OUT_OF_MEMORY) {
      broken_ = true;
      outOfMemory(s);
      return false;
    }
    if (mc != CURLM_OK) {
      return failed(s, ProbeAnswer::Kind::SendFailed, RequestError(url, curl_multi_strerror(mc)),
                    CURLE_FAILED_INIT);
    }
    s.InMulti = true;
    return true;
  }

  // The slot's handle back to the options of a first request.
  void unfollow(Slot& s) {
    curl_easy_setopt(s.Easy, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(s.Easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(s.Easy, CURLOPT_WRITEFUNCTION, onBody);
    s.Followed = false;
    s.BigBody = false;
  }

  // The Range line (when not empty) and the request's own lines into
  // `list` (null when there are none); false when out of memory.
  static bool headerList(const std::string& range, std::string_view lines, curl_slist*& list) {
    list = nullptr;
    if (!range.empty()) {
      list = curl_slist_append(nullptr, range.c_str());
      if (list == nullptr) return false;
    }
    std::string line;
    while (!lines.empty()) {
      const std::size_t nl = lines.find('\n');
      line.assign(lines.substr(0, nl));
      lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
      if (line.empty()) continue;
      curl_slist* more = curl_slist_append(list, line.c_str());
      if (more == nullptr) {
        curl_slist_free_all(list);
        list = nullptr;
        return false;
      }
      list = more;
    }
    return true;
  }

  std::size_t count_;
  const ProbeSettings& settings_;
  std::chrono::milliseconds timeout_;
  ProbeHandler& handler_;
  Lanes& work_;
  const std::size_t lane_;  // the loop's own lane of work_
  HostLimits* hosts_;
  std::vector<Slot> slots_;
  std::size_t nslots_;
  std::chrono::steady_clock::duration quick_;
  StartBudget budget_;
  bool busy_ = false;  // the loop had less than a tenth of its last window idle
  std::chrono::steady_clock::time_point window_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration idle_{};
  std::vector<Slot*> free_;
  std::vector<Start> ready_;  // handed over by their host, counted there already
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;  // retries
  std::minstd_rand random_;
  CURLM* multi_ = nullptr;
  int epoll_ = -1;
  bool timerSet_ = false;
  std::chrono::steady_clock::time_point timerAt_;
  curl_slist* headers_ = nullptr;
  // libcurl's own lifetime of a DNS cache entry, and when this loop's next
  // transfer drops the entries older than that
  static constexpr long kDnsCacheSeconds = 60;
  std::chrono::steady_clock::time_point nextDnsPrune_{};
  std::size_t inflight_ = 0;
  bool exhausted_ = false;
  // libcurl ran out of memory inside the multi handle (see ~Loop)
  bool broken_ = false;
};

}  // namespace

void ProbeRun::Impl::run(std::size_t nslots, std::size_t lane) {
  try {
    Loop loop(Count, Settings, Handler, *Work, lane, nslots, Hosts.get());
    std::string why = loop.start();
    if (why.empty()) {
      if (!loop.run()) OutOfMemory.store(true, std::memory_order_relaxed);
    } else {
      // This loop takes no request; the loops that run take them all.
      std::lock_guard lock(StartLock);
      if (StartError.empty()) StartError = std::move(why);
    }
  } catch (const std::bad_alloc&) {
    // The loop could not be made or started: it took no request.
    OutOfMemory.store(true, std::memory_order_relaxed);
  }
  leave();
}

// A loop that runs takes requests until none is left, so requests are left
// here only when no loop could start, or the loops gave up for want of
// memory: each ends as a failed send.
void ProbeRun::Impl::leave() {
  if (Active.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::size_t i = Work->Take(0);
  if (i >= Count) return;
  std::string cause;
  std::string message;
  try {
    std::lock_guard lock(StartLock);
    if (StartError.empty() && OutOfMemory.load(std::memory_order_relaxed))
      cause = kOutOfMemory;
    else
      cause = "cannot start an event loop (" + StartError + ")";
  } catch (const std::bad_alloc&) {
    cause.clear();
  }
  for (; i < Count; i = Work->Take(0)) {
    ProbeAnswer a;
    a.kind = ProbeAnswer::Kind::SendFailed;
    a.error = kOutOfMemory;
    a.curlCode = cause.empty() || cause == kOutOfMemory ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    try {
      if (!cause.empty()) {
        message = RequestError(Handler.Url(i), cause);
        a.error = message;
      }
    } catch (const std::bad_alloc&) {}
    a.checkedAt = static_cast<std::int64_t>(std::time(nullptr));
    Handler.Done(i, a);
  }
}

namespace {
ProbeSettings plainSettings(std::size_t routines, std::chrono::milliseconds timeout) {
  ProbeSettings s;
  s.Routines = routines;
  s.Timeout = timeout;
  return s;
}
}  // namespace

ProbeRun::ProbeRun(std::size_t count, std::size_t routines, std::chrono::milliseconds timeout,
                   ProbeHandler& handler)
    : ProbeRun(count, plainSettings(routines, timeout), handler) {}

ProbeRun::ProbeRun(std::size_t count, ProbeSettings settings, ProbeHandler& handler)
    : impl_(std::make_unique<Impl>(count, std::move(settings), handler)) {
  InitTransport();
  if (count == 0) return;
  const std::size_t routines = std::clamp<std::size_t>(impl_->Settings.Routines, 1, count);
  const bool extras = impl_->Settings.EntryHeaders;
  const auto urlOf = [this, extras](std::size_t i) {
    std::string_view url = impl_->Handler.Url(i);
    if (extras) url = url.substr(0, impl_->Handler.Extras(i).UrlLength);
    return url;
  };
  if (impl_->Settings.PerHost > 0)
    impl_->Hosts = std::make_unique<HostLimits>(count, impl_->Settings.PerHost, urlOf);
  const std::size_t loops = ProbeLoopCount(routines);
  // A connection kept idle lasts about as many starts of its loop as the
  // loop keeps idle connections (Loop::start).
  impl_->Work = std::make_unique<Lanes>(count, loops, idleConnections(routines / loops), urlOf);
  impl_->Threads.reserve(loops);
  for (std::size_t k = 0; k < loops; ++k) {
    const std::size_t nslots = routines / loops + (k < routines % loops ? 1 : 0);
    impl_->Active.fetch_add(1, std::memory_order_relaxed);
    try {
      impl_->Threads.emplace_back([this, nslots, k] { impl_->run(nslots, k); });
    } catch (const std::exception&) {
      // The system gives no more threads (std::system_error), or no memory
      // for the thread's own state (std::bad_alloc): the loops that run take
      // all the channels (with fewer slots); with none, this thread probes
      // them all before the collector starts (results queue up meanwhile).
      if (impl_->Threads.empty()) {
        impl_->run(routines, 0);
      } else {
        impl_->Active.fetch_sub(1, std::memory_order_relaxed);
      }
      break;
    }
  }
  impl_->leave();
}

ProbeRun::~ProbeRun() { Join(); }

void ProbeRun::Join() {
  for (auto& t : impl_->Threads)
    if (t.joinable()) t.join();
}

std::size_t ProbeRun::Loops() const { return impl_->Threads.size(); }

}  // namespace chanvet::http
