// What a pass keeps for the result files (--output-dir): each playlist as it
// was checked, with its entries as they stand in its text and what the
// report does not keep of its channels' probes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checker/deep.hpp"
#include "checker/reasons.hpp"
#include "http/probe/api.hpp"
#include "playlist/entries.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::checker {

// What the report does not keep of a channel's probe. The status and the
// declared type of an answer are the channel's own Status and ContentType.
struct ProbeFact {
  ProbeFact() = default;
  ProbeFact(Reason why, bool answered, std::int64_t ms) : Why(why), Answered(answered), Ms(ms) {}

  Reason Why = Reason::SendFailed;
  bool Answered = false;  // an HTTP answer arrived
  std::int64_t Ms = -1;   // milliseconds from the start of the transfer to its end; -1: none ran
  // -k: a TLS certificate on the way to the answer failed verification
  bool TlsInsecure = false;
  // With --deep, for an answer it followed (Ms then covers its requests).
  std::shared_ptr<const StreamFacts> Stream;
};

// The fact of one probe as the probe loop reported it; `online` is the verdict
// the prober gave an answer.
ProbeFact FactOf(const http::ProbeAnswer& a, bool online);

// One playlist of a pass as the files see it.
struct CheckedPlaylist {
  // The entry of the pass's list: when Read, checked, with its content kept;
  // otherwise as the failed read left it.
  const playlist::Playlist* Pls = nullptr;
  bool Read = false;
  // not read: the run was stopped before the pass reached it
  bool NotChecked = false;
  std::string Error;  // why it could not be read
  // Read with channels probed: the time limit of each probe, in ms
  std::int64_t LimitMs = 0;
  playlist::EntryTable Entries;
  std::vector<ProbeFact> Facts;  // by channel position
};

// A named playlist that was left out of the pass list (a --file that could
// not be read): how the files name it and why.
struct UnreadInput {
  std::string Label;  // the path, absolute when it could be made so
  std::string Error;
};

struct PassRecord {
  std::vector<CheckedPlaylist> Playlists;
  // --deep: results.csv gets the stream facts' columns, summary.md their
  // section
  bool Deep = false;
  // the run was stopped during the pass: entries whose probe it ended are
  // Reason::Interrupted, playlists it did not reach NotChecked
  bool Interrupted = false;
  // -k: results.csv gets the facts column, summary.md the section of the
  // certificates that failed verification
  bool Insecure = false;
};

}  // namespace chanvet::checker
