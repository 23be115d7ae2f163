// Writing checked playlists to the result cache and reading them back.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "checker/run_context.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker::detail {

// Writes the playlist under its code when the cache is active; failures are
// only logged. True when it was written.
bool cachePlaylist(const RunContext& run, const playlist::Playlist& pls);

// Every record the cache holds, by the code decoded from it. Nothing when
// there is no client or nothing could be listed.
std::unordered_map<std::string, playlist::Playlist> getCachedPlaylists(const RunContext& run);

// The codes getCachedPlaylists would return, without decoding the records: all
// the selection needs of the cache.
std::unordered_set<std::string> getCachedCodes(const RunContext& run);

// What the driver does with a playlist, given its claim.
enum class ClaimStep : unsigned char {
  Check,            // no claim involved (none in use, not a registry playlist, or claims off)
  CheckAndRelease,  // claimed: check it, cache it, then releaseClaim
  Skip,             // another worker holds it or has checked it in this pass
};

// Claims a registry playlist (one with a code) when claims are in use.
// Logs the line of a skipped playlist, numbered `step` of `total`.
ClaimStep claimPlaylist(const RunContext& run, const playlist::Playlist& pls, long long step,
                        long long total);

// Gives back the claim of a CheckAndRelease step; `cached` tells whether the
// result reached the cache.
void releaseClaim(const RunContext& run, const playlist::Playlist& pls, ClaimStep step,
                  bool cached);

// The codes whose claims someone holds now; none without claims.
std::unordered_set<std::string> getClaimedCodes(const RunContext& run);

}  // namespace chanvet::checker::detail
