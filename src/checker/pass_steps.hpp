// The steps of a pass over one playlist, shared by the driver (driver.cpp),
// which takes them one playlist after another, and the pool (pool.cpp),
// which runs the probes of several playlists at once between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checker/cache_io.hpp"
#include "checker/channel_check.hpp"
#include "checker/driver.hpp"
#include "checker/pass_record.hpp"
#include "checker/run_context.hpp"
#include "playlist/entry_headers.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker::detail {

// What a pass gathers as it goes.
struct Tally {
  PassResult& Result;            // the counts
  PassRecord* Record = nullptr;  // set when the pass keeps its record
};

// One playlist of the pass on its way from its read to its results.
struct PlaylistStep {
  playlist::Playlist* Entry = nullptr;  // in the pass's list
  long long Step = 0;                   // its number in the pass, from 1
  long long Total = 0;
  ClaimStep Claim = ClaimStep::Check;
  // The read failed, or memory ran out: Error says why, Text and CheckedAt
  // are what the cache gets (FinishPlaylist logs and writes it).
  bool Failed = false;
  std::string Error;
  std::string Text;
  std::int64_t CheckedAt = 0;
  // Read and parsed: the check of its channels, and what it needs meanwhile
  // (the check stays until the step goes: a pool's run may still hold it).
  playlist::EntryHeaders Headers;
  std::optional<playlist::Playlist> Fallback;  // the entry as memory running out leaves it
  CheckedPlaylist Checked;                     // the record's, when the pass keeps one
  std::size_t NotChecked = 0;
  std::unique_ptr<ChannelCheck> Check;
  // The pool: the lines the playlist logged while an earlier one was not
  // out yet (logger::Hold).
  std::vector<std::string> Held;
};

// Reads and parses the playlist of `step` and readies the check of its
// channels (up to the check parameters' line), or marks it Failed.
void BeginPlaylist(const PassContext& pass, PlaylistStep& step, bool keepRecord);

// The step fails for want of memory: the entry goes back to what it was
// before the read took it apart (Fallback), and is finished as a failed read.
void FailForMemory(PlaylistStep& step);

// Whether the playlist was read (it counts online) or not.
enum class PlaylistRead { Read, Unreadable };

// After its probes: the check's last lines, the results written into the
// entry, the record and the counts, the cache write and the claim's release.
// A Failed step logs why and gives the cache the failure.
PlaylistRead FinishPlaylist(const PassContext& pass, PlaylistStep& step, Tally& tally);

// The pass with the probes of up to `width` playlists at once (0: no bound
// but the pool's own), from lists[0] on; no claims in use.
void CheckPooled(const PassContext& pass, std::vector<playlist::Playlist>& lists, std::size_t width,
                 Tally& tally);

// A stop seen before lists[idx]: logs how many playlists are left unchecked
// and records them NotChecked.
void StopBefore(std::vector<playlist::Playlist>& lists, std::size_t idx, Tally& tally);

}  // namespace chanvet::checker::detail
