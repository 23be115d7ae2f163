// The collector of one playlist's probe run: the probe handler that hands
// each channel's URL to the engine and turns each answer into a result, and
// the queue through which the results reach the thread that writes them into
// the playlist. Used by the prober (prober.cpp) and the pool of playlists
// (pool.cpp); nothing else should need it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "checker/deep.hpp"
#include "checker/pass_record.hpp"
#include "checker/prober.hpp"
#include "checker/reasons.hpp"
#include "checker/tags.hpp"
#include "http/probe/api.hpp"
#include "http/url.hpp"
#include "playlist/entry_headers.hpp"
#include "playlist/playlist.hpp"
#include "playlist/sources.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker::detail {

using playlist::Channel;

// What became of one channel's probe. SendFailed and NotBuilt mirror the
// probe loop's answers of those names; Online and Offline split its
// Answered by the status and the body; NotChecked is a probe the run's stop
// ended before it did, or a deep check that memory ran out for here (the
// channel is left as it was).
enum class Verdict : unsigned char { Online, Offline, SendFailed, NotBuilt, NotChecked };

// What a probe found out about one channel; the collector moves it into the
// channel's entry.
struct ProbeResult {
  std::size_t Index = 0;
  Verdict Outcome = Verdict::NotBuilt;
  std::int64_t Status = 0;
  std::int64_t CheckedAt = 0;
  std::string ContentType;
  std::string Error;
  playlist::TagList Tags;
  std::string Message;  // the failure, kept only for the verbose lines
  std::string Deep;     // with --deep, the verbose line of a followed answer
  ProbeFact Fact;       // only when facts are kept
  // NotChecked: memory, or the budget of the deep bodies, ran out for the
  // deep check; MemoryRanOut: memory itself
  bool NoMemory = false;
  bool MemoryRanOut = false;
};

// The probes read their channels in place (entry `index` is touched by its
// probe only until its result is queued, and by the collector only after it
// took that result), so no channel is copied.
//
// The probe run numbers its requests 0 to count - 1; `only` (when not null)
// names the channel position of each: the channels --exclude leaves out are
// skipped, and a run of deep checks made again probes just those. Results
// carry the request's number; Position gives the channel's.
class Collector final : public http::ProbeHandler {
 public:
  // `rules` are the caller's, held for the whole call. With `only`, request
  // i probes the channel at position (*only)[i] (held by the caller too).
  Collector(playlist::ChannelMap::iterator entries, std::size_t count,
            const tagfile::CompiledTags& rules, bool keepMessages,
            const playlist::EntryHeaders* headers, bool keepFacts, bool deep,
            const std::vector<std::size_t>* only = nullptr)
      : entries_(entries),
        only_(only),
        count_(count),
        rules_(rules),
        keepMessages_(keepMessages),
        headers_(headers),
        keepFacts_(keepFacts) {
    lost_.reserve(count_);
    if (deep) deep_.resize(count_);
  }

  const std::string& Url(std::size_t probe) override {
    if (tracking_.load(std::memory_order_relaxed)) begin(probe);
    return entry(probe).URL;
  }

  // For the progress line: from now on each call of Url is the start of a
  // probe's try (the transfer asks for the URL as it arms its request).
  void TrackStarts() {
    begun_ = std::vector<std::atomic<bool>>(count_);
    tracking_.store(true, std::memory_order_relaxed);
  }
  // When every probe has started, the latest moment the last one ends:
  // `limit` after the latest start. The epoch while some have not started
  // (or starts are not tracked).
  std::chrono::steady_clock::time_point EndsBy(std::chrono::milliseconds limit) const {
    if (!tracking_.load(std::memory_order_relaxed) ||
        begunCount_.load(std::memory_order_acquire) < count_)
      return {};
    return std::chrono::steady_clock::time_point(
               std::chrono::steady_clock::duration(lastBegin_.load(std::memory_order_acquire))) +
           limit;
  }

  http::ProbeExtras Extras(std::size_t probe) override {
    if (headers_ == nullptr) return {};
    const playlist::EntryHeaders::Request r = headers_->At(Position(probe));
    return {r.Lines, r.UrlLength};
  }

  // With --deep: each index's check lives from its first answer that the
  // plain rule calls online until its Done; only the loop that holds the
  // index touches it.
  bool Follow(std::size_t probe, unsigned number, const http::ProbeAnswer& a,
              http::ProbeFollowUp& next) override {
    const std::size_t index = probe;
    if (number == 1) {
      if (!plainOnline(a)) return false;
      deep_[index] = std::make_unique<DeepCheck>(entry(index).URL);
      return deep_[index]->Start(a, next);
    }
    DeepCheck* d = deep_[index].get();
    return d != nullptr && d->Next(a, next);
  }

  void Done(std::size_t probe, const http::ProbeAnswer& a) override {
    const std::size_t index = probe;
    try {
      const bool memory =
          a.failure == http::Failure::OutOfMemory || a.failure == http::Failure::NoBudget;
      ProbeResult r = a.failure == http::Failure::Stopped ? stopped(index, a)
                      : !deep_.empty() && memory          ? noMemory(index, a)
                      : deep_.empty() || !deep_[index]    ? result(index, a)
                                                          : deepResult(index, a);
      std::lock_guard lock(mu_);
      pending_.push_back(std::move(r));
      ++ended_;
      if (waiting_ && (pending_.size() >= kWakeBatch || ended_ == count_)) cv_.notify_one();
    } catch (const std::bad_alloc&) {
      // No room for the result on this thread: the collector makes it, a
      // failed send for want of memory, from the index alone.
      std::lock_guard lock(mu_);
      lost_.push_back(index);  // room for every index was made up front
      ++ended_;
      if (waiting_) cv_.notify_one();
    }
  }

  // Waits for at least one result and swaps all queued ones into `out`;
  // `lost` gets the indices queued without a result since the last call.
  // Results are taken in batches: the loops wake the caller for a full
  // batch or the last result, else it looks again every kBatchWait.
  void Take(std::vector<ProbeResult>& out, std::vector<std::size_t>& lost) {
    take(out, lost, std::chrono::steady_clock::time_point::max());
  }
  // The same, giving up after `wait` (then both stay empty).
  void Take(std::vector<ProbeResult>& out, std::vector<std::size_t>& lost,
            std::chrono::milliseconds wait) {
    take(out, lost, std::chrono::steady_clock::now() + wait);
  }

  // The result of a probe that memory ran out for.
  ProbeResult lostResult(std::size_t index) {
    http::ProbeAnswer lost;
    lost.kind = http::ProbeAnswer::Kind::SendFailed;
    lost.failure = http::Failure::OutOfMemory;
    if (!deep_.empty()) return noMemory(index, lost);
    ProbeResult r;
    r.Index = index;
    r.Outcome = Verdict::SendFailed;
    r.CheckedAt = playlist::NowUnix();
    r.Tags = detail::getTagsForChannel(rules_, entry(index));
    if (keepMessages_) r.Message = http::RequestError(entry(index).URL, "out of memory");
    if (keepFacts_) {
      http::ProbeAnswer a;
      a.kind = http::ProbeAnswer::Kind::SendFailed;
      a.failure = http::Failure::OutOfMemory;
      r.Fact = FactOf(a, false);
    }
    return r;
  }

  // The position in the playlist of the channel of request `index`.
  std::size_t Position(std::size_t index) const {
    return only_ != nullptr ? (*only_)[index] : index;
  }

  Channel& entry(std::size_t index) {
    return (entries_ + static_cast<std::ptrdiff_t>(Position(index)))->second;
  }
  // The channel at a position of the playlist, whichever requests probe it.
  Channel& AtPosition(std::size_t position) {
    return (entries_ + static_cast<std::ptrdiff_t>(position))->second;
  }

 private:
  void begin(std::size_t probe) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto seen = lastBegin_.load(std::memory_order_relaxed);
    while (seen < now && !lastBegin_.compare_exchange_weak(seen, now, std::memory_order_release))
      ;
    if (!begun_[probe].exchange(true, std::memory_order_relaxed))
      begunCount_.fetch_add(1, std::memory_order_release);
  }

  static bool plainOnline(const http::ProbeAnswer& a) {
    return a.kind == http::ProbeAnswer::Kind::Answered &&
           (a.status < 400 || detail::isContentCorrect(a.body));
  }

  // The verdict of a followed channel; `a` is the answer of its last
  // request, which its check has not seen when it was the last one allowed
  // or got no answer.
  ProbeResult deepResult(std::size_t index, const http::ProbeAnswer& a) {
    std::unique_ptr<DeepCheck> d = std::move(deep_[index]);
    if (!d->Decided()) {
      http::ProbeFollowUp none;
      if (a.kind == http::ProbeAnswer::Kind::Answered)
        d->Next(a, none);  // asks for nothing more: decides (too-deep when it would)
      else
        d->Failed(a);
      if (!d->Decided()) d->Failed(a);
    }
    ProbeResult r;
    r.Index = index;
    r.Tags = detail::getTagsForChannel(rules_, entry(index));
    r.CheckedAt = d->FirstCheckedAt();
    r.Status = d->FirstStatus();
    r.ContentType = d->FirstType();
    r.Outcome = d->Online() ? Verdict::Online : Verdict::Offline;
    std::string what(ReasonName(d->Why()));
    if (!d->Detail().empty()) what.append(": ").append(d->Detail());
    if (!d->Online()) r.Error = what;
    if (keepMessages_ && (!d->Online() || d->Why() != Reason::Ok)) r.Deep = std::move(what);
    if (keepFacts_) {
      r.Fact.Why = d->Why();
      r.Fact.Answered = true;
      r.Fact.Ms = d->Ms();
      r.Fact.TlsInsecure = a.tlsUnverified;  // over every request of the index
      r.Fact.Stream = std::make_shared<const StreamFacts>(std::move(d->Facts()));
    }
    return r;
  }

  // A probe the run's stop ended: whatever its check had found so far is
  // dropped.
  ProbeResult stopped(std::size_t index, const http::ProbeAnswer& a) {
    if (!deep_.empty()) deep_[index].reset();
    ProbeResult r;
    r.Index = index;
    r.Outcome = Verdict::NotChecked;
    if (keepFacts_) r.Fact = FactOf(a, false);
    return r;
  }

  // A deep check that memory ran out for, at any of its requests: here and
  // not at the channel, so no verdict (the caller may check it again).
  ProbeResult noMemory(std::size_t index, const http::ProbeAnswer& a) {
    deep_[index].reset();
    ProbeResult r;
    r.Index = index;
    r.Outcome = Verdict::NotChecked;
    r.NoMemory = true;
    r.MemoryRanOut = a.failure == http::Failure::OutOfMemory;
    if (keepFacts_) {
      r.Fact = FactOf(a, false);
      r.Fact.Why = Reason::NoMemory;
    }
    return r;
  }

  ProbeResult result(std::size_t index, const http::ProbeAnswer& a) {
    const Channel& ch = entry(index);
    ProbeResult r;
    r.Index = index;
    r.Tags = detail::getTagsForChannel(rules_, ch);
    r.CheckedAt = a.checkedAt;
    switch (a.kind) {
      case http::ProbeAnswer::Kind::Answered:
        r.Status = a.status;
        r.ContentType.assign(a.contentType);
        if (plainOnline(a)) {
          r.Outcome = Verdict::Online;
        } else {
          r.Outcome = Verdict::Offline;
          r.Error.assign(a.body);
        }
        break;
      case http::ProbeAnswer::Kind::SendFailed:
        r.Outcome = Verdict::SendFailed;
        if (keepMessages_) r.Message.assign(a.error);
        break;
      case http::ProbeAnswer::Kind::NotBuilt:
        r.Outcome = Verdict::NotBuilt;
        r.CheckedAt = 0;
        if (keepMessages_) r.Message.assign(a.error);
        break;
    }
    if (keepFacts_) r.Fact = FactOf(a, r.Outcome == Verdict::Online);
    return r;
  }
  playlist::ChannelMap::iterator entries_;
  const std::vector<std::size_t>* only_;
  std::size_t count_;  // probes
  const tagfile::CompiledTags& rules_;
  bool keepMessages_;
  const playlist::EntryHeaders* headers_;
  bool keepFacts_;
  std::vector<std::unique_ptr<DeepCheck>> deep_;  // with --deep, by channel position
  // the starts of the probes, for the progress line: by probe, how many
  // have started, the latest start (steady clock ticks)
  std::atomic<bool> tracking_{false};
  std::vector<std::atomic<bool>> begun_;
  std::atomic<std::size_t> begunCount_{0};
  std::atomic<std::chrono::steady_clock::rep> lastBegin_{0};
  // a batch of results to wake the caller for, and how long a smaller one
  // waits at most
  static constexpr std::size_t kWakeBatch = 256;
  static constexpr std::chrono::milliseconds kBatchWait{10};

  bool anyReady() const { return !pending_.empty() || lostTaken_ < lost_.size(); }
  bool batchReady() const {
    return pending_.size() >= kWakeBatch || lostTaken_ < lost_.size() ||
           (ended_ == count_ && !pending_.empty());
  }

  // Take, giving up at `until`.
  void take(std::vector<ProbeResult>& out, std::vector<std::size_t>& lost,
            std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    waiting_ = true;
    while (!batchReady()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      if (cv_.wait_until(lock, std::min(until, now + kBatchWait)) == std::cv_status::timeout &&
          anyReady())
        break;
    }
    waiting_ = false;
    out.swap(pending_);
    lost.assign(lost_.begin() + static_cast<std::ptrdiff_t>(lostTaken_), lost_.end());
    lostTaken_ = lost_.size();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t ended_ = 0;  // results and lost indices queued so far
  std::vector<ProbeResult> pending_;
  std::vector<std::size_t> lost_;
  std::size_t lostTaken_ = 0;
  bool waiting_ = false;
};

}  // namespace chanvet::checker::detail
