// The channel prober: one short ranged GET per channel, many in flight on a
// few event loops (http/probe/run.hpp), results classified on the loop threads
// and written into the playlist by the calling thread alone.
#include "checker/prober.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker/channel_check.hpp"
#include "checker/collector.hpp"
#include "checker/deep.hpp"
#include "checker/exclude.hpp"
#include "checker/probe_plan.hpp"
#include "checker/progress.hpp"
#include "checker/reasons.hpp"
#include "checker/tags.hpp"
#include "http/probe/body_budget.hpp"
#include "http/probe/run.hpp"
#include "http/url.hpp"
#include "logger/logger.hpp"
#include "playlist/entry_headers.hpp"
#include "playlist/sources.hpp"
#include "stream/sniff.hpp"
#include "utils/stop_signal.hpp"

namespace chanvet::checker {

using playlist::Channel;
using playlist::Playlist;

namespace detail {

std::string summaryLine(std::int64_t online, std::int64_t offline, std::int64_t count,
                        double elapsedSeconds) {
  const float fcount = static_cast<float>(count);
  const float onlineQ = static_cast<float>(online) / fcount;
  const float onlineP = onlineQ * 100.0f;
  const float offlineQ = static_cast<float>(offline) / fcount;
  const float offlineP = offlineQ * 100.0f;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Checked successfully! online=%lld onlinePercent=%.2f%% offline=%lld "
                "offlinePercent=%.2f%% elapsedTime=%.2fs",
                static_cast<long long>(online), static_cast<double>(onlineP),
                static_cast<long long>(offline), static_cast<double>(offlineP), elapsedSeconds);
  return buf;
}

bool isContentCorrect(std::string_view body) {
  const std::string_view type = stream::SniffMime(body);
  if (type.find("octet-stream") != std::string_view::npos) return true;
  if (type.find("video/") != std::string_view::npos) return true;
  return stream::LooksLikeManifest(body, stream::ManifestRule::Marker) != stream::Manifest::None;
}

}  // namespace detail

namespace {

using detail::Collector;
using detail::ProbeResult;
using detail::Verdict;

// A probe's time limit runs from a moment just after its transfer asked for
// the URL; this covers the gap and the loop's own rounding.
constexpr std::chrono::milliseconds kStartSlack{250};

std::string joinTags(const std::optional<playlist::TagList>& tags) {
  std::string out;
  if (!tags) return out;
  for (std::size_t i = 0; i < tags->size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append((*tags)[i]);
  }
  return out;
}

void logResult(const Channel& ch, const ProbeResult& r, std::size_t idx, std::size_t count) {
  const char* word = r.Outcome == Verdict::Online    ? "ONLINE"
                     : r.Outcome == Verdict::Offline ? "OFFLINE"
                                                     : "ERROR";
  logger::Printf("[%.3zu/%.3zu] %s '%s'\n", idx, count, word, ch.Title);
  logger::Printf("> Id: %s\n", ch.Id);
  logger::Printf("> Tags: %s\n", joinTags(ch.Tags));
  switch (r.Outcome) {
    case Verdict::Online: logger::Printf("> MimeType: %s\n", ch.ContentType); break;
    case Verdict::Offline:
      logger::Printf("> Status: %lld\n", static_cast<long long>(ch.Status));
      break;
    case Verdict::SendFailed:
    case Verdict::NotBuilt: logger::Printf("> Error: %s\n", r.Message); break;
    case Verdict::NotChecked: break;
  }
  if (!r.Deep.empty()) logger::Printf("> Deep: %s\n", r.Deep);
}

// Stores one result in its channel, by the outcome's rules: error kinds leave
// IsOnline, Status, ContentType and Error as they were, and a URL from which
// no request was built leaves CheckedAt too.
void apply(Channel& ch, ProbeResult& r) {
  if (r.Outcome == Verdict::NotChecked) return;
  ch.Tags = std::move(r.Tags);
  switch (r.Outcome) {
    case Verdict::Online:
      ch.IsOnline = true;
      ch.Status = r.Status;
      ch.ContentType = std::move(r.ContentType);
      ch.CheckedAt = r.CheckedAt;
      break;
    case Verdict::Offline:
      ch.IsOnline = false;
      ch.Status = r.Status;
      ch.ContentType = std::move(r.ContentType);
      ch.Error = std::move(r.Error);
      ch.CheckedAt = r.CheckedAt;
      break;
    case Verdict::SendFailed: ch.CheckedAt = r.CheckedAt; break;
    case Verdict::NotBuilt:
    case Verdict::NotChecked: break;
  }
}

// Runs the probes of `collector` (`count` requests) and hands each result to
// `take`, a batch at a time: with `progress` (and `verbose`, which logs each
// result) the line is cleared before a batch and shown after it.
template <typename Take, typename Shown>
void runProbes(std::size_t count, const http::ProbeSettings& settings, Collector& collector,
               Progress* progress, bool verbose, Take&& take, Shown&& shown) {
  http::ProbeRun probes(count, settings, collector);
  std::vector<ProbeResult> batch;
  std::vector<std::size_t> lost;
  std::size_t taken = 0;
  while (taken < count) {
    if (progress != nullptr && progress->On()) {
      collector.Take(batch, lost, progress->Period());
      if (verbose && (!batch.empty() || !lost.empty())) progress->Clear();
    } else {
      collector.Take(batch, lost);
    }
    taken += batch.size() + lost.size();
    for (ProbeResult& r : batch) take(r);
    for (std::size_t index : lost) {
      ProbeResult r = collector.lostResult(index);
      take(r);
    }
    batch.clear();
    if (progress != nullptr) shown();
  }
  probes.Join();
}

// Says once per run that memory ran out for deep checks: `again` channels
// were checked again, fewer at a time, and `left` of them stay not-checked.
void warnNoMemory(std::size_t again, std::size_t left) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  std::string line = "Warning: out of memory during the deep check: " + std::to_string(again) +
                     (again == 1 ? " channel was" : " channels were") +
                     " checked again, fewer at a time";
  if (left > 0)
    line += "; " + std::to_string(left) +
            " could not be checked and are not-checked (no-memory), counted neither online nor "
            "offline";
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

namespace detail {

ChannelCheck::ChannelCheck(const PassContext& run, Playlist pls,
                           const playlist::EntryHeaders* headers, std::vector<ProbeFact>* facts,
                           std::size_t* notChecked, ProgressPlace place)
    : run_(run),
      pls_(std::move(pls)),
      headers_(headers),
      facts_(facts),
      notChecked_(notChecked),
      verbose_(run.Options.Verbose) {
  channels_ = pls_.Channels ? pls_.Channels->size() : 0;
  if (facts_) facts_->assign(channels_, ProbeFact{});
  if (notChecked_) *notChecked_ = 0;
  // --exclude: the channels whose URL matches are left as the parse made
  // them, neither probed nor counted online or offline.
  const UrlExcludes* exclude = run.Options.Probe.Exclude.get();
  if (exclude != nullptr && !exclude->Empty() && channels_ > 0) {
    excluded_.assign(channels_, false);
    std::size_t i = 0;
    for (const auto& [id, ch] : *pls_.Channels) {
      if (exclude->Matches(ch.URL)) {
        excluded_[i] = true;
        if (facts_) (*facts_)[i] = ProbeFact(Reason::Excluded, false, -1);
      } else {
        probed_.push_back(i);
      }
      ++i;
    }
    if (probed_.size() == channels_) {
      excluded_.clear();
    } else {
      logger::Printf("Excluded %zu of %zu channels (--exclude), not probed\n",
                     channels_ - probed_.size(), channels_);
    }
  }
  count_ = excluded_.empty() ? channels_ : probed_.size();
  if (count_ == 0) {
    if (!excluded_.empty()) pls_.OnlineCount = pls_.OfflineCount = 0;
    logger::Println("There are no channels to check, skipping");
    return;
  }
  pls_.OnlineCount = 0;
  pls_.OfflineCount = 0;

  static const tagfile::CompiledTags noRules;
  const tagfile::CompiledTags& rules = run.Tags ? *run.Tags : noRules;
  collector_.emplace(pls_.Channels->begin(), count_, rules, verbose_, headers, facts != nullptr,
                     run.Options.Probe.Deep, excluded_.empty() ? nullptr : &probed_);
  settings_ = planProbes(run.Options.Probe, count_, headers != nullptr, *collector_);
  settings_.Stop = run.Stop;
  if (run.Options.Probe.Deep) again_.reserve(count_);
  start_ = std::chrono::steady_clock::now();
  progress_.emplace(run.Progress, count_, 2, place);
  // What is left is bounded by the time limit of the probes under way once
  // all have started, when no retry can start one again later and no
  // per-host limit names the URLs before the loops start.
  if (progress_->On() && settings_.Retries == 0 && settings_.PerHost == 0)
    collector_->TrackStarts();
}

void ChannelCheck::keep(ProbeResult& r, std::size_t at, bool last) {
  if (r.Outcome == Verdict::Online) ++online_;
  Channel& ch = collector_->AtPosition(at);
  if (r.Outcome == Verdict::NotChecked && r.NoMemory && !last) {
    if (r.MemoryRanOut) ++ranOut_;
    again_.push_back(at);
    return;
  }
  if (facts_) (*facts_)[at] = std::move(r.Fact);
  if (r.Outcome == Verdict::NotChecked) {
    if (unchecked_.empty()) unchecked_.resize(channels_);
    unchecked_[at] = true;
    ++(r.NoMemory ? noMemory_ : stopped_);
    return;
  }
  apply(ch, r);
  if (verbose_) logResult(ch, r, taken_, count_);
}

void ChannelCheck::Take(ProbeResult& r) {
  ++taken_;
  keep(r, collector_->Position(r.Index), false);
}

void ChannelCheck::Run() {
  runProbes(
      count_, settings_, *collector_, &*progress_, verbose_, [&](ProbeResult& r) { Take(r); },
      [&] { Show(); });
}

void ChannelCheck::Show() {
  progress_->Show(taken_, online_, collector_->EndsBy(settings_.Timeout + kStartSlack));
}

bool ChannelCheck::RunsAgain() const { return !again_.empty() && !utils::StopAsked(run_.Stop); }

Playlist ChannelCheck::Finish() {
  if (count_ == 0) return std::move(pls_);
  if (RunsAgain()) {
    // Fewer at a time, so that every one's bodies fit in half the budget.
    logger::Printf("Deep checks: %zu whose bodies found no room are made again, fewer at a time\n",
                   again_.size());
    http::ProbeSettings fewer = settings_;
    fewer.Routines = std::clamp<std::size_t>(http::FollowBodyBudget() / 2 / http::kFollowBodyLimit,
                                             1, again_.size());
    static const tagfile::CompiledTags noRules;
    const tagfile::CompiledTags& rules = run_.Tags ? *run_.Tags : noRules;
    Collector retry(pls_.Channels->begin(), again_.size(), rules, verbose_, headers_,
                    facts_ != nullptr, true, &again_);
    runProbes(
        again_.size(), fewer, retry, nullptr, verbose_,
        [&](ProbeResult& r) { keep(r, retry.Position(r.Index), true); }, [] {});
    // A body that waited for room in the budget is no news; memory that
    // ran out is.
    if (ranOut_ > 0 || noMemory_ > 0) warnNoMemory(again_.size(), noMemory_);
  } else if (!again_.empty()) {
    // the stop came first: they are left as the stop leaves the rest
    for (std::size_t at : again_) {
      ProbeResult r;
      r.Outcome = Verdict::NotChecked;
      r.Fact.Why = Reason::Interrupted;
      keep(r, at, true);
    }
  }
  progress_->Finish(taken_, online_);

  pls_.CheckedAt = playlist::NowUnix();
  std::size_t position = 0;
  for (const auto& [id, ch] : *pls_.Channels) {
    const std::size_t at = position++;
    if (!excluded_.empty() && excluded_[at]) continue;
    if (!unchecked_.empty() && unchecked_[at]) continue;
    if (ch.IsOnline) {
      ++pls_.OnlineCount;
    } else {
      ++pls_.OfflineCount;
    }
  }
  if (notChecked_) *notChecked_ = stopped_ + noMemory_;
  if (stopped_ > 0) logger::Printf("Stopped: %zu of %zu channels not checked\n", stopped_, count_);
  if (noMemory_ > 0)
    logger::Printf("Out of memory: %zu of %zu channels not checked\n", noMemory_, count_);

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  logger::Write(detail::summaryLine(pls_.OnlineCount, pls_.OfflineCount,
                                    static_cast<std::int64_t>(count_), elapsed.count()));
  return std::move(pls_);
}

}  // namespace detail

Playlist CheckChannels(const PassContext& run, Playlist pls, const playlist::EntryHeaders* headers,
                       std::vector<ProbeFact>* facts, std::size_t* notChecked,
                       ProgressPlace place) {
  detail::ChannelCheck check(run, std::move(pls), headers, facts, notChecked, place);
  if (check.Probing()) check.Run();
  return check.Finish();
}

}  // namespace chanvet::checker
