#include "http/probe/run.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "http/probe/cpus.hpp"
#include "http/probe/host_limits.hpp"
#include "http/probe/lanes.hpp"
#include "http/probe/loop.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"

namespace chanvet::http {

using detail::kOutOfMemory;

std::size_t ProbeLoopCount(std::size_t routines) {
  const std::size_t cpus = UsableCpuCount();
  // Each loop keeps its own connections, and libcurl looks for a reusable one
  // by walking all connections of the loop to the host, so more loops with
  // fewer slots each make every transfer cheaper (measured with bench/probe).
  std::size_t loops = std::clamp<std::size_t>(cpus, 1, 16);
  loops = std::min(loops, (routines + 15) / 16);
  return std::max<std::size_t>(loops, 1);
}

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

void ProbeRun::Impl::run(std::size_t nslots, std::size_t lane) {
  try {
    detail::Loop loop(Count, Settings, Handler, *Work, lane, nslots, Hosts.get());
    std::string why = loop.Open();
    if (why.empty()) {
      if (!loop.Run()) OutOfMemory.store(true, std::memory_order_relaxed);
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
// here only when the run is to stop (each ends as stopped), no loop could
// start, or the loops gave up for want of memory: each ends as a failed
// send.
void ProbeRun::Impl::leave() {
  if (Active.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::size_t i = Work->Take(0);
  if (i >= Count) return;
  if (detail::StopAsked(Settings)) {
    for (; i < Count; i = Work->Take(0)) Handler.Done(i, detail::StoppedAnswer());
    return;
  }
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
    a.failure = cause.empty() || cause == kOutOfMemory ? Failure::OutOfMemory : Failure::Other;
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
  // loop keeps idle connections (Loop::Open).
  impl_->Work =
      std::make_unique<Lanes>(count, loops, detail::IdleConnections(routines / loops), urlOf);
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
