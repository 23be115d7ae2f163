// Selection of the playlists to check, the check driver, the channel prober
// and the cache reading and writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "playlist/playlist.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker {

// --- selection (selection.cpp)
std::vector<playlist::Playlist> PrepareListsToCheck(const std::vector<std::string>& files,
                                                    const std::vector<std::string>& urls,
                                                    const std::vector<std::string>& codes);

// --- driver (driver.cpp)
// One pass over the list; returns (read, unreadable). An empty list logs
// "There are no playlists to check" and ends the process with status 0.
std::pair<std::int64_t, std::int64_t> CheckPlaylists(std::vector<playlist::Playlist>& lists);

// --- prober (prober.cpp)
struct Parameters {
  std::chrono::seconds timeout;
  std::int64_t routines;
};
Parameters calcParameters(std::int64_t count);
playlist::Playlist CheckChannels(playlist::Playlist pls);

// --- tags (tags.cpp): the rules of the current pass
extern std::vector<tagfile::TagBlock> tagBlocks;
// Rebuilds the compiled form of tagBlocks; called by the driver after it
// replaced tagBlocks, before any probe of the pass.
void compileTagBlocks();
std::vector<std::string> getTagsForChannel(const playlist::Channel& tvChannel);
// The compiled form of the current tagBlocks (rebuilt first if tagBlocks
// changed since compileTagBlocks). getTagsForChannel checks tagBlocks on every
// call; a prober may take this once per playlist and call TagsFor instead.
std::shared_ptr<const tagfile::CompiledTags> currentCompiledTags();

// --- cache (cache.cpp)
// Writes the playlist when the cache is active; failures are only logged.
void cachePlaylist(const playlist::Playlist& pls);
std::unordered_map<std::string, playlist::Playlist> getCachedPlaylists();
// The codes getCachedPlaylists would return, without decoding the records: all
// the selection needs of the cache.
std::unordered_set<std::string> getCachedCodes();

}  // namespace chanvet::checker
