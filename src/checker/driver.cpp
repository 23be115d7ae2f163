// The check driver: one pass over the list of playlists.
#include "checker/driver.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "checker/cache_io.hpp"
#include "checker/inputs.hpp"
#include "checker/outputs.hpp"
#include "checker/prober.hpp"
#include "checker/tags.hpp"
#include "http/transport.hpp"
#include "logger/logger.hpp"
#include "playlist/entry_headers.hpp"

namespace chanvet::checker {

using playlist::Playlist;

PassResult CheckPlaylists(const RunContext& run, std::vector<Playlist>& lists) {
  // What the result files need of the pass; filled only when they are written.
  PassRecord record;
  const bool keep = run.Results != nullptr;

  if (lists.empty()) {
    WarnInput(run, "There are no playlists to check\n", InputWarning::Context);
    if (run.Notes) run.Notes->PassOnline = run.Notes->PassOffline = 0;
    if (keep && !WriteResults(*run.Results, record, stderr) && run.Notes)
      run.Notes->ResultsFailed = true;
    return {0, 0, PassOutcome::NothingToCheck};
  }

  const auto total = static_cast<long long>(lists.size());
  logger::Printf("%lld playlists will be checked\n", total);

  // The tag file is read once per pass, so an edit takes effect at the next.
  RunContext pass = run;
  pass.Tags = detail::loadTagRules(run.Args.TagsPath);
  if (pass.Claims != nullptr) pass.Claims->BeginPass();

  std::int64_t onlineCount = 0;
  std::int64_t offlineCount = 0;
  std::int64_t channelsOnline = 0;
  std::int64_t channelsOffline = 0;
  for (std::size_t idx = 0; idx < lists.size(); ++idx) {
    const auto step = static_cast<long long>(idx + 1);
    Playlist& entry = lists[idx];
    const detail::ClaimStep claim = detail::claimPlaylist(pass, entry, step, total);
    if (claim == detail::ClaimStep::Skip) continue;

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
      err = reader.ReadFromFs(run.Args.MaxPlaylistSize);
    } else {
      const std::string shownUrl = http::RedactUrl(entry.Url);
      if (entry.Source == "-u") {
        logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step, total, shownUrl);
      } else {
        logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step, total, entry.Code);
      }
      logger::Printf("Fetching... (%s)\n", shownUrl);
      err = reader.Download(std::chrono::seconds(10), run.Args.MaxPlaylistSize);
    }

    if (err) {
      const std::string shownUrl =
          entry.Source == "-f" ? entry.Url : http::RedactUrl(entry.Url);
      WarnInput(pass,
                "Cannot read playlist [" + shownUrl + "]: " + err->Message + "\n",
                InputWarning::Unusable);
      if (keep) {
        CheckedPlaylist& failed = record.Playlists.emplace_back();
        failed.Label = PlaylistLabel(entry);
        failed.Error = err->Message;
      }
      bool cached = false;
      if (pass.CacheSettings.IsActive) {
        // The cache gets the entry as the failed read left it: the error text
        // as content and the time of the failure. The entry itself keeps its
        // own, so swap them in for the write and back out.
        std::swap(entry.Content, reader.Content);
        std::swap(entry.CheckedAt, reader.CheckedAt);
        cached = detail::cachePlaylist(pass, entry);
        std::swap(entry.Content, reader.Content);
        std::swap(entry.CheckedAt, reader.CheckedAt);
      }
      detail::releaseClaim(pass, entry, claim, cached);
      ++offlineCount;
      continue;
    }

    Playlist pls = std::move(entry);
    pls.Content = std::move(reader.Content);
    logger::Println("Parsing content...");
    pls.IsOnline = true;
    // The headers entries ask for are read only when they are to be sent.
    playlist::EntryHeaders headers;
    playlist::EntryHeaders* sent = pass.Args.EntryHeaders ? &headers : nullptr;
    CheckedPlaylist* checked = keep ? &record.Playlists.emplace_back() : nullptr;
    if (checked)
      playlist::ParseWithEntries(pls, checked->Entries, sent);
    else
      pls.ParseInPlace(sent);
    logger::Printf("Parsed, checking channels (%zu)...\n",
                   pls.Channels ? pls.Channels->size() : std::size_t{0});
    entry = CheckChannels(pass, std::move(pls), sent, checked ? &checked->Facts : nullptr);
    if (checked) {
      // The entry keeps its content until the next pass reads it again.
      checked->Pls = &entry;
      checked->Label = PlaylistLabel(entry);
    }
    channelsOnline += entry.OnlineCount;
    channelsOffline += entry.OfflineCount;
    detail::releaseClaim(pass, entry, claim, detail::cachePlaylist(pass, entry));
    ++onlineCount;
  }
  if (run.Notes) {
    run.Notes->PassOnline = channelsOnline;
    run.Notes->PassOffline = channelsOffline;
  }
  if (keep && !WriteResults(*run.Results, record, stderr) && run.Notes)
    run.Notes->ResultsFailed = true;
  return {onlineCount, offlineCount, PassOutcome::Checked};
}

}  // namespace chanvet::checker
