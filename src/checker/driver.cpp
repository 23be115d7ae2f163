// The check driver: one pass over the list of playlists.
#include "checker/driver.hpp"

#include <new>
#include <string>
#include <utility>

#include "checker/cache_io.hpp"
#include "checker/prober.hpp"
#include "checker/tags.hpp"
#include "http/transport.hpp"
#include "logger/logger.hpp"

namespace chanvet::checker {

using playlist::Playlist;

namespace {

constexpr const char* kOutOfMemory = "out of memory";

enum class Outcome { Read, Unreadable };

// The address of a playlist as its log lines show it.
std::string shownUrl(const Playlist& entry) {
  return entry.Source == "-f" ? entry.Url : http::RedactUrl(entry.Url);
}

// A playlist that could not be read (or held): the log line, and the cache
// gets the entry as the failed read left it: `text` (the error) as content
// and `checkedAt` (the time of the failure). The entry keeps its own, so they
// are swapped in for the write and back out.
void unreadable(const RunContext& pass, Playlist& entry, const std::string& message,
                std::string& text, std::int64_t& checkedAt) {
  logger::Printf("Cannot read playlist [%s]: %s\n", shownUrl(entry).c_str(), message.c_str());
  if (!pass.CacheSettings.IsActive) return;
  std::swap(entry.Content, text);
  std::swap(entry.CheckedAt, checkedAt);
  detail::cachePlaylist(pass, entry);
  std::swap(entry.Content, text);
  std::swap(entry.CheckedAt, checkedAt);
}

// Running out of memory fails the playlist like a failed read.
void outOfMemory(const RunContext& pass, Playlist& entry) {
  const std::string message = kOutOfMemory;
  std::string text = message;
  std::int64_t checkedAt = playlist::NowUnix();
  unreadable(pass, entry, message, text, checkedAt);
}

Outcome checkOne(const RunContext& pass, Playlist& entry, long long step, long long total) {
  // The read works on a record that holds only where the content comes
  // from, so that a failed read leaves the list entry exactly as it was and
  // nothing big is copied. Reading sets Content, and CheckedAt on failure.
  Playlist reader;
  reader.Url = entry.Url;
  reader.Source = entry.Source;
  reader.Code = entry.Code;
  MaybeError err;
  if (entry.Source == "-f") {
    logger::Printf("[%.3lld/%.3lld] Playlist from filesystem\n", step, total);
    logger::Printf("Reading file... (%s)\n", entry.Url.c_str());
    // The entry holds the text of the last read (selection's, or the last
    // pass's): a file that still holds it is not held a second time.
    err = reader.ReadFromFsAgain(entry.Content);
  } else {
    const std::string url = http::RedactUrl(entry.Url);
    if (entry.Source == "-u") {
      logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step, total, url.c_str());
    } else {
      logger::Printf("[%.3lld/%.3lld] Playlist [%s]\n", step, total, entry.Code.c_str());
    }
    logger::Printf("Fetching... (%s)\n", url.c_str());
    err = reader.Download();
  }

  if (err) {
    unreadable(pass, entry, err->Message, reader.Content, reader.CheckedAt);
    return Outcome::Unreadable;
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
  try {
    logger::Println("Parsing content...");
    pls.IsOnline = true;
    pls.ParseInPlace();
    logger::Printf("Parsed, checking channels (%zu)...\n",
                   pls.Channels ? pls.Channels->size() : std::size_t{0});
    entry = CheckChannels(pass, std::move(pls));
  } catch (const std::bad_alloc&) {
    entry = std::move(fallback);
    outOfMemory(pass, entry);
    return Outcome::Unreadable;
  }
  detail::cachePlaylist(pass, entry);
  return Outcome::Read;
}

}  // namespace

PassResult CheckPlaylists(const RunContext& run, std::vector<Playlist>& lists) {
  if (lists.empty()) {
    logger::Println("There are no playlists to check");
    return {0, 0, PassOutcome::NothingToCheck};
  }

  const auto total = static_cast<long long>(lists.size());
  logger::Printf("%lld playlists will be checked\n", total);

  // The tag file is read once per pass, so an edit takes effect at the next.
  RunContext pass = run;
  pass.Tags = detail::loadTagRules(run.Args.TagsPath);

  std::int64_t onlineCount = 0;
  std::int64_t offlineCount = 0;
  for (std::size_t idx = 0; idx < lists.size(); ++idx) {
    const auto step = static_cast<long long>(idx + 1);
    Playlist& entry = lists[idx];
    Outcome done = Outcome::Unreadable;
    try {
      done = checkOne(pass, entry, step, total);
    } catch (const std::bad_alloc&) {
      // before the entry was taken apart: it is as it was
      outOfMemory(pass, entry);
    }
    if (done == Outcome::Read) {
      ++onlineCount;
    } else {
      ++offlineCount;
    }
  }
  return {onlineCount, offlineCount, PassOutcome::Checked};
}

}  // namespace chanvet::checker
