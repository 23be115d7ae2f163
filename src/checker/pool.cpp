// The pool of playlists (--parallel-playlists): the channels of several
// playlists of a pass probed at once, under the caps one playlist's run has
// (--parallel, --per-host), while everything the pass writes comes out as
// the one-after-another pass writes it.
//
// A pool takes the next playlists of the list in order: each is read and
// parsed and its check readied (BeginPlaylist) as in the one-after-another
// pass, until the pool holds `width` playlists with channels to probe, or
// kPoolChannels channels (the playlist that would pass them is read already
// and opens the next pool). Playlists without probes (unreadable, empty,
// all excluded) join the pool as they come. Each channel keeps its own
// playlist's time limit, and a probe run has one: the playlists of each
// limit go to a run of their own. The runs share the pool's slots at once,
// each a share by its channels; with a per-host limit (which each run would
// count apart) or fewer slots than runs, they go one after another, each
// with all the slots.
//
// The first playlist of the pool not finished yet is the head: its lines go
// out at once, and it is finished (FinishPlaylist: the summary line, the
// cache write, its record) as soon as its probes are in. The lines of the
// playlists after it are held (logger::Hold) until it is out, then written
// whole. So the log, the cache writes, the record and the counts come in the
// order of the list. What is held is bounded by the pool: at most
// kPoolChannels channels' lines (with --verbose some 300 bytes a channel)
// and the lines before and after the probes of its playlists.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "checker/channel_check.hpp"
#include "checker/collector.hpp"
#include "checker/pass_steps.hpp"
#include "checker/probe_plan.hpp"
#include "http/probe/open_files.hpp"
#include "http/probe/run.hpp"
#include "logger/logger.hpp"
#include "utils/stop_signal.hpp"

namespace chanvet::checker::detail {
namespace {

using playlist::Playlist;

// Most channels one pool probes (a playlist with more is pooled alone).
constexpr std::size_t kPoolChannels = 100000;
// How long the pool waits between two looks at the results.
constexpr std::chrono::milliseconds kPoolWait{10};

// The requests of the pool numbered across its playlists, each handed to its
// playlist's collector under that playlist's own number.
class PoolProbes final : public http::ProbeHandler {
 public:
  void Add(Collector& c, std::size_t count) {
    parts_.push_back(&c);
    firsts_.push_back(total_);
    total_ += count;
  }
  std::size_t Count() const { return total_; }

  const std::string& Url(std::size_t index) override {
    const auto [c, i] = locate(index);
    return c->Url(i);
  }
  http::ProbeExtras Extras(std::size_t index) override {
    const auto [c, i] = locate(index);
    return c->Extras(i);
  }
  void Done(std::size_t index, const http::ProbeAnswer& answer) override {
    const auto [c, i] = locate(index);
    c->Done(i, answer);
  }
  bool Follow(std::size_t index, unsigned number, const http::ProbeAnswer& answer,
              http::ProbeFollowUp& next) override {
    const auto [c, i] = locate(index);
    return c->Follow(i, number, answer, next);
  }
  // The URL request `index` sends, without asking for it as a start does.
  std::string_view SentUrl(std::size_t index, bool entryHeaders) {
    const auto [c, i] = locate(index);
    std::string_view url = c->entry(i).URL;
    if (entryHeaders) url = url.substr(0, c->Extras(i).UrlLength);
    return url;
  }

 private:
  std::pair<Collector*, std::size_t> locate(std::size_t index) const {
    const auto at = static_cast<std::size_t>(
        std::upper_bound(firsts_.begin(), firsts_.end(), index) - firsts_.begin() - 1);
    return {parts_[at], index - firsts_[at]};
  }

  std::vector<Collector*> parts_;
  std::vector<std::size_t> firsts_;  // the first request of each part
  std::size_t total_ = 0;
};

// The settings of the pool's run: those of its first playlist (the others
// share them but for the probes in flight), with the probes in flight the
// check gives the pool's channel count, or --parallel, fitted into the
// open-files limit.
http::ProbeSettings poolSettings(const ProbeOptions& args, const http::ProbeSettings& first,
                                 bool bound, PoolProbes& probes) {
  http::ProbeSettings s = first;
  const std::size_t count = probes.Count();
  s.Routines =
      args.Parallel > 0
          ? static_cast<std::size_t>(std::min<std::uint64_t>(args.Parallel, count))
          : static_cast<std::size_t>(computeParameters(static_cast<std::int64_t>(count)).routines);
  s.BoundConnections = bound;
  const http::OpenFilesFit fit = http::FitProbesToOpenFiles(
      s.Routines, count, [&](std::size_t i) { return probes.SentUrl(i, s.EntryHeaders); });
  if (fit.Lowered) {
    s.Routines = fit.Probes;
    s.BoundConnections = true;
  }
  return s;
}

bool probes(const PlaylistStep& step) { return !step.Failed && step.Check->Probing(); }

// One pool: its playlists, the results taken so far and the head.
class Pool {
 public:
  Pool(const PassContext& pass, Tally& tally) : pass_(pass), tally_(tally) {}

  void Add(std::unique_ptr<PlaylistStep> step) {
    want_.push_back(probes(*step) ? step->Check->Count() : 0);
    got_.push_back(0);
    steps_.push_back(std::move(step));
  }
  bool Empty() const { return steps_.empty(); }

  // Runs the probes and finishes every playlist, in order.
  void Run() {
    // the playlists by their time limit, in the order the limits come
    std::vector<Group> groups;
    PoolProbes all;  // every request, for the open-files limit
    bool bound = false;
    for (std::size_t k = 0; k < steps_.size(); ++k) {
      if (want_[k] == 0) continue;
      ChannelCheck& check = *steps_[k]->Check;
      const std::chrono::milliseconds limit = check.Settings().Timeout;
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const Group& x) { return x.First->Settings().Timeout == limit; });
      if (g == groups.end()) g = groups.insert(groups.end(), Group{&check});
      g->Probes.Add(check.Probes(), want_[k]);
      all.Add(check.Probes(), want_[k]);
      bound = bound || check.Settings().BoundConnections;
    }
    writeHeld(0);
    finishDone(false);
    if (!groups.empty()) {
      const http::ProbeSettings whole =
          poolSettings(pass_.Options.Probe, groups[0].First->Settings(), bound, all);
      // The limits' runs share the slots at once, each a share by its
      // channels; with a per-host limit (which a run counts alone), or fewer
      // slots than runs, they go one after another with all of them.
      const bool together =
          groups.size() == 1 || (whole.PerHost == 0 && whole.Routines >= groups.size());
      std::vector<std::optional<http::ProbeRun>> runs(groups.size());
      const std::size_t spare = whole.Routines - (together ? groups.size() : 0);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        http::ProbeSettings s = groups[g].First->Settings();
        s.Routines = whole.Routines;
        s.BoundConnections = whole.BoundConnections;
        if (together && groups.size() > 1)
          s.Routines = std::min(groups[g].Probes.Count(),
                                1 + spare * groups[g].Probes.Count() / all.Count());
        groups[g].Settings = s;
      }
      if (together) {
        for (std::size_t g = 0; g < groups.size(); ++g)
          runs[g].emplace(groups[g].Probes.Count(), groups[g].Settings, groups[g].Probes);
        drain(all.Count());
      } else {
        for (std::size_t g = 0; g < groups.size(); ++g) {
          runs[g].emplace(groups[g].Probes.Count(), groups[g].Settings, groups[g].Probes);
          drain(groups[g].Probes.Count());
          runs[g]->Join();
        }
      }
      for (auto& run : runs)
        if (run) run->Join();
    }
    finishDone(true);
  }

 private:
  // The playlists of one time limit: their requests, in one probe run.
  struct Group {
    ChannelCheck* First = nullptr;  // the first of them, whose settings the run takes
    PoolProbes Probes{};
    http::ProbeSettings Settings{};
  };

  // Takes results, finishing the head as its probes are in, until `count`
  // more have come.
  void drain(std::size_t count) {
    std::size_t left = count;
    while (left > 0) {
      std::this_thread::sleep_for(kPoolWait);
      for (std::size_t k = head_; k < steps_.size(); ++k) left -= take(k);
      finishDone(false);
      if (head_ < steps_.size() && want_[head_] > 0 && !steps_[head_]->Failed)
        steps_[head_]->Check->Show();
    }
  }

  // Takes the results of playlist k that are in; how many.
  std::size_t take(std::size_t k) {
    if (got_[k] == want_[k]) return 0;
    PlaylistStep& step = *steps_[k];
    Collector& c = step.Check->Probes();
    c.Take(batch_, lost_, std::chrono::milliseconds(0));
    const std::size_t n = batch_.size() + lost_.size();
    got_[k] += n;
    if (n == 0 || step.Failed) {
      batch_.clear();
      return n;
    }
    std::optional<logger::Hold> hold;
    if (k != head_) hold.emplace(&step.Held);
    if (k == head_ && pass_.Options.Verbose) step.Check->Line().Clear();
    try {
      for (ProbeResult& r : batch_) step.Check->Take(r);
      for (std::size_t index : lost_) {
        ProbeResult r = c.lostResult(index);
        step.Check->Take(r);
      }
    } catch (const std::bad_alloc&) {
      FailForMemory(step);
    }
    batch_.clear();
    return n;
  }

  // Writes the held lines of playlist k, which becomes the head.
  void writeHeld(std::size_t k) {
    if (k >= steps_.size()) return;
    std::vector<std::string> lines = std::move(steps_[k]->Held);
    steps_[k]->Held = {};
    logger::WriteHeld(lines);
  }

  // Finishes the head while its probes are in; a deep check made again
  // waits for the end of the pool's run (`joined`), so that it adds no
  // probes to those in flight.
  void finishDone(bool joined) {
    while (head_ < steps_.size()) {
      PlaylistStep& step = *steps_[head_];
      if (got_[head_] < want_[head_]) return;
      if (!joined && !step.Failed && step.Check && step.Check->RunsAgain()) return;
      FinishPlaylist(pass_, step, tally_);
      writeHeld(++head_);
    }
  }

  const PassContext& pass_;
  Tally& tally_;
  std::vector<std::unique_ptr<PlaylistStep>> steps_;
  std::vector<std::size_t> want_;  // by playlist: its probes in the run
  std::vector<std::size_t> got_;   // by playlist: its results taken
  std::size_t head_ = 0;
  std::vector<ProbeResult> batch_;
  std::vector<std::size_t> lost_;
};

}  // namespace

void CheckPooled(const PassContext& pass, std::vector<Playlist>& lists, std::size_t width,
                 Tally& tally) {
  const bool keepRecord = tally.Record != nullptr;
  const auto total = static_cast<long long>(lists.size());
  std::size_t next = 0;                   // the next playlist to read
  std::unique_ptr<PlaylistStep> carried;  // read, the first of the next pool
  while (next < lists.size() || carried) {
    Pool pool(pass, tally);
    std::size_t probing = 0;
    std::size_t channels = 0;
    bool stopped = false;
    while (true) {
      std::unique_ptr<PlaylistStep> step = std::move(carried);
      if (!step) {
        if (next >= lists.size()) break;
        if (utils::StopAsked(pass.Stop)) {
          stopped = true;
          break;
        }
        step = std::make_unique<PlaylistStep>();
        step->Entry = &lists[next];
        step->Step = static_cast<long long>(++next);
        step->Total = total;
        // the first of the pool is the head: its lines go out at once
        std::optional<logger::Hold> hold;
        if (!pool.Empty()) hold.emplace(&step->Held);
        BeginPlaylist(pass, *step, keepRecord);
      }
      if (probes(*step)) {
        const std::size_t count = step->Check->Count();
        if (probing > 0 && channels + count > kPoolChannels) {
          carried = std::move(step);
          break;
        }
        channels += count;
        ++probing;
      }
      pool.Add(std::move(step));
      if (width > 0 && probing == width) break;
    }
    pool.Run();
    if (stopped) {
      StopBefore(lists, next, tally);
      return;
    }
  }
}

}  // namespace chanvet::checker::detail
