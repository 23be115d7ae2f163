// The check of one playlist's channels in its steps, so that the probes of
// several playlists can run in one probe run (pool.hpp): CheckChannels
// (prober.hpp) is the three steps in a row.
//
//   ChannelCheck check(run, std::move(pls), ...);   // the lines before the probes
//   if (check.Probing()) { run check.Probes() in a probe run; check.Take(r) each result }
//   Playlist checked = check.Finish();               // the lines after them
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "checker/collector.hpp"
#include "checker/pass_record.hpp"
#include "checker/progress.hpp"
#include "checker/run_context.hpp"
#include "http/probe/api.hpp"
#include "playlist/entry_headers.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker::detail {

class ChannelCheck {
 public:
  // Takes the playlist: logs the channels --exclude leaves out, or that
  // there is nothing to check, and the check parameters; makes the
  // collector and the progress line. The arguments are CheckChannels'.
  ChannelCheck(const PassContext& run, playlist::Playlist pls,
               const playlist::EntryHeaders* headers, std::vector<ProbeFact>* facts,
               std::size_t* notChecked, ProgressPlace place);
  ChannelCheck(const ChannelCheck&) = delete;
  ChannelCheck& operator=(const ChannelCheck&) = delete;

  // Whether there are probes to run (else Finish returns the playlist at once).
  bool Probing() const { return count_ > 0; }
  // The probes: Count() requests of Probes() with Settings().
  std::size_t Count() const { return count_; }
  Collector& Probes() { return *collector_; }
  const http::ProbeSettings& Settings() const { return settings_; }
  Progress& Line() { return *progress_; }

  // Runs the probes in a probe run of their own, taking every result.
  void Run();
  // One result of the probe run, in the order they are taken (the verbose
  // lines number them so).
  void Take(ProbeResult& r);
  // Every probe's result was taken.
  bool AllTaken() const { return taken_ == count_; }
  // The progress line with the counts so far.
  void Show();
  // Whether Finish makes a run of its own: deep checks that memory ran out
  // for are made again, fewer at a time.
  bool RunsAgain() const;

  // Checks again what memory ran out for, counts the channels and logs the
  // summary line; the playlist with its results.
  playlist::Playlist Finish();

 private:
  void keep(ProbeResult& r, std::size_t at, bool last);

  const PassContext& run_;
  playlist::Playlist pls_;
  const playlist::EntryHeaders* headers_;
  std::vector<ProbeFact>* facts_;
  std::size_t* notChecked_;
  std::size_t channels_ = 0;
  std::size_t count_ = 0;  // probes
  bool verbose_ = false;
  // --exclude: by position, the channels left out, and the positions probed
  std::vector<bool> excluded_;
  std::vector<std::size_t> probed_;
  std::optional<Collector> collector_;
  http::ProbeSettings settings_;
  std::optional<Progress> progress_;
  std::chrono::steady_clock::time_point start_;
  // the channels a stop of the run, or a want of memory, left unchecked, by
  // position
  std::vector<bool> unchecked_;
  std::size_t stopped_ = 0;
  std::size_t noMemory_ = 0;
  std::size_t ranOut_ = 0;  // checks of `again_` that memory itself ran out for
  // deep checks that memory ran out for, by position: checked again at the end
  std::vector<std::size_t> again_;
  std::size_t taken_ = 0;
  std::size_t online_ = 0;
};

}  // namespace chanvet::checker::detail
