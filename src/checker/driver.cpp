// The check driver: one pass over the list of playlists.
#include "checker/driver.hpp"

#include <new>
#include <string>
#include <utility>

#include "checker/cache_io.hpp"
#include "checker/download.hpp"
#include "checker/inputs.hpp"
#include "checker/pass_steps.hpp"
#include "checker/prober.hpp"
#include "checker/tags.hpp"
#include "http/url.hpp"
#include "logger/logger.hpp"
#include "playlist/entry_headers.hpp"
#include "playlist/sources.hpp"
#include "utils/stop_signal.hpp"

namespace chanvet::checker {

using playlist::Playlist;

namespace {

constexpr const char* kOutOfMemory = "out of memory";

// The address of a playlist as its log lines show it.
std::string shownUrl(const Playlist& entry) {
  return entry.Source == "-f" ? entry.Url : http::RedactUrl(entry.Url);
}

}  // namespace

namespace detail {

void FailForMemory(PlaylistStep& step) {
  if (step.Fallback) *step.Entry = std::move(*step.Fallback);
  step.Fallback.reset();
  step.Failed = true;
  step.Error = kOutOfMemory;
  step.Text = kOutOfMemory;
  step.CheckedAt = playlist::NowUnix();
}

}  // namespace detail

namespace {

// A playlist that could not be read (or held): the log line, its line in the
// result files, and the cache gets the entry as the failed read left it:
// the step's Text (the error) as content and CheckedAt (the time of the
// failure). The entry keeps its own, so they are swapped in for the write
// and back out. True when the cache got it.
bool unreadable(const RunContext& pass, detail::PlaylistStep& step, detail::Tally& tally) {
  Playlist& entry = *step.Entry;
  tally.Result.Unusable +=
      WarnInput(pass, "Cannot read playlist [" + shownUrl(entry) + "]: " + step.Error + "\n",
                InputWarning::Unusable);
  if (tally.Record != nullptr) {
    CheckedPlaylist& failed = tally.Record->Playlists.emplace_back();
    failed.Pls = &entry;
    failed.Error = step.Error;
  }
  if (!pass.CacheSettings.IsActive) return false;
  std::swap(entry.Content, step.Text);
  std::swap(entry.CheckedAt, step.CheckedAt);
  const bool cached = detail::cachePlaylist(pass, entry);
  std::swap(entry.Content, step.Text);
  std::swap(entry.CheckedAt, step.CheckedAt);
  return cached;
}

void beginPlaylist(const PassContext& pass, detail::PlaylistStep& step, bool keepRecord) {
  Playlist& entry = *step.Entry;
  const long long step_ = step.Step;
  const long long total = step.Total;
  // The read works on a record that holds only where the content comes
  // from, so that a failed read leaves the list entry exactly as it was and
  // nothing big is copied. Reading sets Content, and CheckedAt on failure.
  Playlist reader;
  reader.Url = entry.Url;
  reader.Source = entry.Source;
  reader.Code = entry.Code;
  MaybeError err;
  if (playlist::IsStdin(entry)) {
    // Standard input was read whole when the list was made and stays in
    // the entry from pass to pass.
    logger::Printf("[%.3lld/%.3lld] Playlist from standard input\n", step_, total);
    logger::Printf("Reading file... (%s)\n", entry.Url);
    reader.Content = std::move(entry.Content);
  } else if (entry.Source == "-f") {
    logger::Printf("[%.3lld/%.3lld] Playlist from filesystem\n", step_, total);
    logger::Printf("Reading file... (%s)\n", entry.Url);
    // The entry holds the text of the last read (selection's, or the last
    // pass's): a file that still holds it is not held a second time.
    err = playlist::ReadFromFsAgain(reader, entry.Content, pass.Options.Inputs.MaxPlaylistSize);
  } else {
    const std::string url = http::RedactUrl(entry.Url);
    if (entry.Source == "-u") {
      logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step_, total, url);
    } else {
      logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step_, total, entry.Code);
    }
    logger::Printf("Fetching... (%s)\n", url);
    err = Download(reader, http::kPlaylistTimeout, pass.Options.Inputs.MaxPlaylistSize,
                   pass.Options.Probe.Insecure);
  }

  if (err) {
    step.Failed = true;
    step.Error = err->Message;
    step.Text = std::move(reader.Content);
    step.CheckedAt = reader.CheckedAt;
    return;
  }

  Playlist pls = std::move(entry);
  pls.Content = std::move(reader.Content);
  // The parse drops the maps of the last pass before it builds new ones; they
  // go now, so that what the entry falls back to when memory runs out is
  // the record without its text and maps, and a cheap copy.
  pls.Attributes.reset();
  pls.Groups.reset();
  pls.Channels.reset();
  std::string content = std::move(pls.Content);
  step.Fallback.emplace(pls);
  pls.Content = std::move(content);
  try {
    logger::Println("Parsing content...");
    pls.IsOnline = true;
    // The headers entries ask for are read only when they are to be sent.
    playlist::EntryHeaders* sent = pass.Options.Probe.EntryHeaders ? &step.Headers : nullptr;
    if (keepRecord)
      playlist::ParseWithEntries(pls, step.Checked.Entries, sent);
    else
      pls.ParseInPlace(sent);
    logger::Printf("Parsed, checking channels (%zu)...\n",
                   pls.Channels ? pls.Channels->size() : std::size_t{0});
    step.Check = std::make_unique<detail::ChannelCheck>(
        pass, std::move(pls), sent, keepRecord ? &step.Checked.Facts : nullptr, &step.NotChecked,
        ProgressPlace{static_cast<std::size_t>(step_), static_cast<std::size_t>(total)});
  } catch (const std::bad_alloc&) {
    detail::FailForMemory(step);
  }
}

// The probes of one playlist alone, as a pass one after another runs them.
void probeAlone(detail::PlaylistStep& step) {
  if (step.Failed || !step.Check->Probing()) return;
  try {
    step.Check->Run();
  } catch (const std::bad_alloc&) {
    detail::FailForMemory(step);
  }
}

}  // namespace

namespace detail {

void BeginPlaylist(const PassContext& pass, PlaylistStep& step, bool keepRecord) {
  try {
    beginPlaylist(pass, step, keepRecord);
  } catch (const std::bad_alloc&) {
    // before the entry was taken apart: it is as it was
    step.Fallback.reset();
    step.Failed = true;
    step.Error = kOutOfMemory;
    step.Text = kOutOfMemory;
    step.CheckedAt = playlist::NowUnix();
  }
}

PlaylistRead FinishPlaylist(const PassContext& pass, PlaylistStep& step, Tally& tally) {
  bool cached = false;
  PlaylistRead done = PlaylistRead::Unreadable;
  if (!step.Failed) {
    try {
      *step.Entry = step.Check->Finish();
    } catch (const std::bad_alloc&) {
      detail::FailForMemory(step);
    }
  }
  step.Fallback.reset();
  if (step.Failed) {
    try {
      cached = unreadable(pass, step, tally);
    } catch (const std::bad_alloc&) {
      // the failure's own line found no room; the entry is as it was
    }
  } else {
    done = PlaylistRead::Read;
    Playlist& entry = *step.Entry;
    // The entry keeps its content until the next pass reads it again.
    if (tally.Record != nullptr) {
      step.Checked.Pls = &entry;
      step.Checked.Read = true;
      if (step.Check->Probing()) step.Checked.LimitMs = step.Check->Settings().Timeout.count();
      tally.Record->Playlists.push_back(std::move(step.Checked));
    }
    tally.Result.ChannelsOnline += entry.OnlineCount;
    tally.Result.ChannelsOffline += entry.OfflineCount;
    // A playlist checked in part is not cached: the cache would hold its
    // unchecked channels as results. Those a want of memory left unchecked
    // do not make the pass an interrupted one.
    if (step.NotChecked > 0) {
      if (utils::StopAsked(pass.Stop)) tally.Result.Interrupted = true;
    } else {
      cached = cachePlaylist(pass, entry);
    }
  }
  releaseClaim(pass, *step.Entry, step.Claim, cached);
  if (done == PlaylistRead::Read) {
    ++tally.Result.Online;
  } else {
    ++tally.Result.Offline;
  }
  return done;
}

void StopBefore(std::vector<Playlist>& lists, std::size_t idx, Tally& tally) {
  tally.Result.Interrupted = true;
  logger::Printf("Stopped: %zu of %zu playlists not checked\n", lists.size() - idx, lists.size());
  if (tally.Record == nullptr) return;
  for (std::size_t rest = idx; rest < lists.size(); ++rest) {
    CheckedPlaylist& left = tally.Record->Playlists.emplace_back();
    left.Pls = &lists[rest];
    left.NotChecked = true;
  }
}

}  // namespace detail

PassResult CheckPlaylists(const RunContext& run, std::vector<Playlist>& lists) {
  PassResult result;
  // What the result files need of the pass; filled only when it is kept.
  PassRecord& record = result.Record;
  record.Deep = run.Options.Probe.Deep;
  record.Insecure = run.Options.Probe.Insecure;

  if (lists.empty()) {
    WarnInput(run, "There are no playlists to check\n", InputWarning::Context);
    result.Outcome = PassOutcome::NothingToCheck;
    return result;
  }

  const auto total = static_cast<long long>(lists.size());
  logger::Printf("%lld playlists will be checked\n", total);

  // The tag file is read once per pass, so an edit takes effect at the next.
  const PassContext pass{run, detail::loadTagRules(run.Options.Inputs.TagsPath)};
  if (pass.Claims != nullptr) pass.Claims->BeginPass();

  detail::Tally tally{result};
  if (run.KeepRecord) tally.Record = &record;
  // Claims are taken one at a time (a worker holds one while it checks it),
  // so a pass with claims takes its playlists one after another.
  const std::uint64_t width = run.Options.Probe.ParallelPlaylists;
  if (width != 1 && lists.size() > 1 && pass.Claims == nullptr) {
    detail::CheckPooled(pass, lists, static_cast<std::size_t>(width), tally);
    record.Interrupted = result.Interrupted;
    return result;
  }
  for (std::size_t idx = 0; idx < lists.size(); ++idx) {
    if (utils::StopAsked(run.Stop)) {
      // the rest of the list is not reached
      detail::StopBefore(lists, idx, tally);
      break;
    }
    detail::PlaylistStep step;
    step.Entry = &lists[idx];
    step.Step = static_cast<long long>(idx + 1);
    step.Total = total;
    step.Claim = detail::claimPlaylist(pass, *step.Entry, step.Step, total);
    if (step.Claim == detail::ClaimStep::Skip) continue;
    detail::BeginPlaylist(pass, step, tally.Record != nullptr);
    probeAlone(step);
    detail::FinishPlaylist(pass, step, tally);
  }
  record.Interrupted = result.Interrupted;
  return result;
}

}  // namespace chanvet::checker
