// Writing checked playlists to the result cache and reading them back.
#include "checker/cache_io.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "logger/logger.hpp"
#include "playlist/json.hpp"

namespace chanvet::checker::detail {

bool cachePlaylist(const RunContext& run, const playlist::Playlist& pls) {
  if (!run.CacheSettings.IsActive || run.CacheClient == nullptr) return false;
  MaybeError err;
  try {
    const std::string value = playlist::ToJson(pls);
    err = run.CacheClient->Set(pls.Code, value, run.CacheSettings.Ttl);
  } catch (const std::bad_alloc&) {
    err = Error("out of memory");
  }
  if (err) {
    logger::Write("Error while saving playlist to cache: " + err->Message);
    return false;
  }
  // the misspelling is the message users and their scripts know
  logger::Write("Cached sucessfully");
  return true;
}

ClaimStep claimPlaylist(const RunContext& run, const playlist::Playlist& pls, long long step,
                        long long total) {
  if (run.Claims == nullptr || pls.Code.empty()) return ClaimStep::Check;
  const char* why = nullptr;
  switch (run.Claims->Claim(pls.Code)) {
    case cache::Claims::Outcome::Claimed: return ClaimStep::CheckAndRelease;
    case cache::Claims::Outcome::Unclaimed: return ClaimStep::Check;
    case cache::Claims::Outcome::HeldByOther: why = "is claimed by another worker"; break;
    case cache::Claims::Outcome::CheckedByOther:
      why = "was checked by another worker during this pass";
      break;
  }
  char number[64];
  std::snprintf(number, sizeof number, "[%.3lld/%.3lld]", step, total);
  logger::Write(std::string(number) + " Playlist [" + pls.Code + "] " + why + ", skipping\n");
  return ClaimStep::Skip;
}

void releaseClaim(const RunContext& run, const playlist::Playlist& pls, ClaimStep step,
                  bool cached) {
  if (step == ClaimStep::CheckAndRelease && run.Claims != nullptr)
    run.Claims->Release(pls.Code, cached);
}

std::unordered_set<std::string> getClaimedCodes(const RunContext& run) {
  if (run.Claims == nullptr) return {};
  return run.Claims->Held();
}

namespace {

// Calls fn(value) for every key of the database, in KEYS order. A key that
// cannot be read (gone since KEYS, or not a string) gives the empty text.
template <class F>
void forEachCachedValue(const RunContext& run, F&& fn) {
  cache::Client* client = run.CacheClient;
  if (client == nullptr) return;
  // a failed KEYS lists nothing
  const std::vector<std::string> keys = client->Keys("*").Value;
  for (const auto& key : keys) fn(client->Get(key).Value);
}

}  // namespace

std::unordered_map<std::string, playlist::Playlist> getCachedPlaylists(const RunContext& run) {
  std::unordered_map<std::string, playlist::Playlist> result;
  forEachCachedValue(run, [&](const std::string& value) {
    playlist::Playlist pls;
    // a value that does not decode leaves the record (partly) empty
    pls = playlist::FromJson(value).Value;
    std::string code = pls.Code;
    result.insert_or_assign(std::move(code), std::move(pls));
  });
  return result;
}

std::unordered_set<std::string> getCachedCodes(const RunContext& run) {
  std::unordered_set<std::string> codes;
  forEachCachedValue(
      run, [&](const std::string& value) { codes.insert(playlist::CodeFromJson(value)); });
  return codes;
}

}  // namespace chanvet::checker::detail
