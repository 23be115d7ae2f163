// Writing checked playlists to the result cache and reading them back.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "checker/run_context.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker::detail {

// Writes the playlist under its code when the cache is active; failures are
// only logged.
void cachePlaylist(const RunContext& run, const playlist::Playlist& pls);

// Every record the cache holds, by the code decoded from it. Nothing when
// there is no client or nothing could be listed.
std::unordered_map<std::string, playlist::Playlist> getCachedPlaylists(const RunContext& run);

// The codes getCachedPlaylists would return, without decoding the records: all
// the selection needs of the cache.
std::unordered_set<std::string> getCachedCodes(const RunContext& run);

}  // namespace chanvet::checker::detail
