// The check driver: one pass over the list of playlists.
#pragma once

#include <cstdint>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/run_context.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker {

enum class PassOutcome : unsigned char {
  Checked,         // every playlist of the list was read (or failed to be) and checked
  NothingToCheck,  // the list was empty: the run has nothing to do
};

struct PassResult {
  std::int64_t Online = 0;   // playlists read
  std::int64_t Offline = 0;  // playlists that could not be read
  PassOutcome Outcome = PassOutcome::Checked;
  // the channels of the playlists read, as the reports count them (a
  // repeated URL once)
  std::int64_t ChannelsOnline = 0;
  std::int64_t ChannelsOffline = 0;
  // named playlists that could not be read (run.Named; WarnInput,
  // checker/inputs.hpp)
  std::int64_t Unusable = 0;
  // run.Stop was set before the pass had checked every playlist whole
  bool Interrupted = false;
  // with run.KeepRecord, what the result files need of the pass: its
  // playlists point into the list it checked
  PassRecord Record{};
};

// One pass over `lists`: loads the tag rules of run.Options.Inputs.TagsPath, then reads,
// parses, probes and caches every playlist in order, writing each result back
// into its entry. With run.Claims, a registry playlist is checked only under
// its claim: one another worker holds, or has checked during this pass, is
// skipped (left as it is and counted neither way). An empty list logs "There
// are no playlists to check" and gives NothingToCheck. With run.KeepRecord
// the result gets the pass's record, an empty list included.
//
// When run.Stop is set, the pass reads no further playlist: the probes of
// the one in hand end at once (CheckChannels), that playlist is not cached
// and its claim is released unchecked, and the playlists not reached go
// into the record as NotChecked (counted neither way); the result is then
// Interrupted.
PassResult CheckPlaylists(const RunContext& run, std::vector<playlist::Playlist>& lists);

}  // namespace chanvet::checker
