// The check driver: one pass over the list of playlists.
#include "checker/driver.hpp"

#include <new>
#include <string>
#include <utility>

#include "checker/cache_io.hpp"
#include "checker/download.hpp"
#include "checker/inputs.hpp"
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

enum class PlaylistRead { Read, Unreadable };

// What a pass gathers as it goes.
struct Tally {
  PassResult& Result;            // the counts
  PassRecord* Record = nullptr;  // set when the pass keeps its record
  std::size_t Mark = 0;          // the record's size before this playlist
  bool Cached = false;           // the result of this playlist reached the cache
};

// The address of a playlist as its log lines show it.
std::string shownUrl(const Playlist& entry) {
  return entry.Source == "-f" ? entry.Url : http::RedactUrl(entry.Url);
}

// A playlist that could not be read (or held): the log line, its line in the
// result files, and the cache gets the entry as the failed read left it:
// `text` (the error) as content and `checkedAt` (the time of the failure).
// The entry keeps its own, so they are swapped in for the write and back out.
void unreadable(const RunContext& pass, Playlist& entry, const std::string& message,
                std::string& text, std::int64_t& checkedAt, Tally& tally) {
  tally.Result.Unusable +=
      WarnInput(pass, "Cannot read playlist [" + shownUrl(entry) + "]: " + message + "\n",
                InputWarning::Unusable);
  if (tally.Record != nullptr) {
    // whatever this playlist had put there is replaced by the failure
    auto& list = tally.Record->Playlists;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(tally.Mark), list.end());
    CheckedPlaylist& failed = list.emplace_back();
    failed.Pls = &entry;
    failed.Error = message;
  }
  if (!pass.CacheSettings.IsActive) return;
  std::swap(entry.Content, text);
  std::swap(entry.CheckedAt, checkedAt);
  tally.Cached = detail::cachePlaylist(pass, entry);
  std::swap(entry.Content, text);
  std::swap(entry.CheckedAt, checkedAt);
}

// Running out of memory fails the playlist like a failed read.
void outOfMemory(const RunContext& pass, Playlist& entry, Tally& tally) {
  const std::string message = kOutOfMemory;
  std::string text = message;
  std::int64_t checkedAt = playlist::NowUnix();
  unreadable(pass, entry, message, text, checkedAt, tally);
}

PlaylistRead checkOne(const PassContext& pass, Playlist& entry, long long step, long long total,
                      Tally& tally) {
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
    logger::Printf("[%.3lld/%.3lld] Playlist from standard input\n", step, total);
    logger::Printf("Reading file... (%s)\n", entry.Url);
    reader.Content = std::move(entry.Content);
  } else if (entry.Source == "-f") {
    logger::Printf("[%.3lld/%.3lld] Playlist from filesystem\n", step, total);
    logger::Printf("Reading file... (%s)\n", entry.Url);
    // The entry holds the text of the last read (selection's, or the last
    // pass's): a file that still holds it is not held a second time.
    err = playlist::ReadFromFsAgain(reader, entry.Content, pass.Options.Inputs.MaxPlaylistSize);
  } else {
    const std::string url = http::RedactUrl(entry.Url);
    if (entry.Source == "-u") {
      logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step, total, url);
    } else {
      logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step, total, entry.Code);
    }
    logger::Printf("Fetching... (%s)\n", url);
    err = Download(reader, http::kPlaylistTimeout, pass.Options.Inputs.MaxPlaylistSize,
                   pass.Options.Probe.Insecure);
  }

  if (err) {
    unreadable(pass, entry, err->Message, reader.Content, reader.CheckedAt, tally);
    return PlaylistRead::Unreadable;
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
  Playlist fallback = pls;
  pls.Content = std::move(content);
  CheckedPlaylist* checked = nullptr;
  std::size_t notChecked = 0;
  try {
    logger::Println("Parsing content...");
    pls.IsOnline = true;
    // The headers entries ask for are read only when they are to be sent.
    playlist::EntryHeaders headers;
    playlist::EntryHeaders* sent = pass.Options.Probe.EntryHeaders ? &headers : nullptr;
    checked = tally.Record != nullptr ? &tally.Record->Playlists.emplace_back() : nullptr;
    if (checked)
      playlist::ParseWithEntries(pls, checked->Entries, sent);
    else
      pls.ParseInPlace(sent);
    logger::Printf("Parsed, checking channels (%zu)...\n",
                   pls.Channels ? pls.Channels->size() : std::size_t{0});
    entry =
        CheckChannels(pass, std::move(pls), sent, checked ? &checked->Facts : nullptr, &notChecked,
                      {static_cast<std::size_t>(step), static_cast<std::size_t>(total)});
  } catch (const std::bad_alloc&) {
    entry = std::move(fallback);
    outOfMemory(pass, entry, tally);
    return PlaylistRead::Unreadable;
  }
  // The entry keeps its content until the next pass reads it again.
  if (checked) {
    checked->Pls = &entry;
    checked->Read = true;
  }
  tally.Result.ChannelsOnline += entry.OnlineCount;
  tally.Result.ChannelsOffline += entry.OfflineCount;
  // A playlist checked in part is not cached: the cache would hold its
  // unchecked channels as results. Those a want of memory left unchecked do
  // not make the pass an interrupted one.
  if (notChecked > 0) {
    if (utils::StopAsked(pass.Stop)) tally.Result.Interrupted = true;
    return PlaylistRead::Read;
  }
  tally.Cached = detail::cachePlaylist(pass, entry);
  return PlaylistRead::Read;
}

}  // namespace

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

  Tally tally{result};
  if (run.KeepRecord) tally.Record = &record;
  for (std::size_t idx = 0; idx < lists.size(); ++idx) {
    if (utils::StopAsked(run.Stop)) {
      // the rest of the list is not reached
      result.Interrupted = true;
      logger::Printf("Stopped: %zu of %lld playlists not checked\n", lists.size() - idx, total);
      if (tally.Record != nullptr) {
        for (std::size_t rest = idx; rest < lists.size(); ++rest) {
          CheckedPlaylist& left = record.Playlists.emplace_back();
          left.Pls = &lists[rest];
          left.NotChecked = true;
        }
      }
      break;
    }
    const auto step = static_cast<long long>(idx + 1);
    Playlist& entry = lists[idx];
    const detail::ClaimStep claim = detail::claimPlaylist(pass, entry, step, total);
    if (claim == detail::ClaimStep::Skip) continue;

    tally.Mark = record.Playlists.size();
    tally.Cached = false;
    PlaylistRead done = PlaylistRead::Unreadable;
    try {
      done = checkOne(pass, entry, step, total, tally);
    } catch (const std::bad_alloc&) {
      // before the entry was taken apart: it is as it was
      outOfMemory(pass, entry, tally);
    }
    detail::releaseClaim(pass, entry, claim, tally.Cached);
    if (done == PlaylistRead::Read) {
      ++result.Online;
    } else {
      ++result.Offline;
    }
  }
  record.Interrupted = result.Interrupted;
  return result;
}

}  // namespace chanvet::checker
