// Which playlists a run checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/run_context.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker {

struct ListsToCheck {
  std::vector<playlist::Playlist> Lists;
  std::int64_t Unusable = 0;  // named playlists left out (WarnInput, checker/inputs.hpp)
  // the --file playlists left out, in the order named
  std::vector<UnreadInput> FilesNotRead;
};

// The pass list: the --file playlists that could be read, then the --url
// ones, then the --code entries of the registry at run.Options.Inputs.IniPath. With
// none of them, the whole registry, less what the cache holds when it is
// active and less what other workers have claimed when claims are in use
// (kept, for the passes to skip while claimed, when run.Repeats and no
// sample is asked for), cut to run.Options.Inputs.RandomCount random entries
// when that is between 1 and the count. Problems are logged as warnings and
// their input left out.
ListsToCheck PrepareListsToCheck(const RunContext& run, const std::vector<std::string>& files,
                                 const std::vector<std::string>& urls,
                                 const std::vector<std::string>& codes);

}  // namespace chanvet::checker
