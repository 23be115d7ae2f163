// What became of each entry of a pass, as every result file tells it: the
// verdict and its reason, the channel and the probe fact behind them. A
// pass's outcomes are worked out once (OutcomesOf) and read by each file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "checker/pass_record.hpp"
#include "playlist/entries.hpp"
#include "playlist/playlist.hpp"

namespace chanvet::report {

// What became of one entry.
struct EntryOutcome {
  // NotChecked: a channel whose probe the run's stop ended (Why is
  // Interrupted), or whose deep check memory ran out for (NoMemory)
  enum class Verdict : unsigned char { Online, Offline, Skipped, NotChecked };
  Verdict Is = Verdict::Skipped;
  checker::Reason Why = checker::Reason::NoUrl;
  // --deep: the title promises more than the stream has
  bool Mislabelled = false;
  const playlist::Channel* Ch = nullptr;     // Online, Offline and NotChecked
  const checker::ProbeFact* Fact = nullptr;  // Online, Offline and NotChecked

  bool Online() const { return Is == Verdict::Online; }
  bool Skipped() const { return Is == Verdict::Skipped; }
  bool NotChecked() const { return Is == Verdict::NotChecked; }
  // Whether online.m3u keeps the entry: online, left out of the probing by
  // --exclude (the list keeps such entries on purpose), or not checked by a
  // stopped run (nothing says it failed).
  bool Kept() const { return Online() || NotChecked() || Why == checker::Reason::Excluded; }
  std::string_view Word() const {
    switch (Is) {
      case Verdict::Online: return "online";
      case Verdict::Offline: return "offline";
      case Verdict::Skipped: break;
      case Verdict::NotChecked: return "not-checked";
    }
    return "skipped";
  }
  // What an answer said; absent without one.
  bool Answered() const { return Fact && Fact->Answered; }
  // The stream facts of an entry that was probed and followed; null otherwise.
  const checker::StreamFacts* Stream() const { return Fact ? Fact->Stream.get() : nullptr; }
  // -k: a TLS certificate on the way to its answer failed verification
  bool TlsInsecure() const { return Fact && Fact->TlsInsecure; }
};

// The outcome of `e`, an entry of `p`, which was read.
EntryOutcome OutcomeOf(const checker::CheckedPlaylist& p, const playlist::Entry& e);

// Whether the title of `e` promises a higher resolution than the stream has.
bool Mislabelled(const checker::CheckedPlaylist& p, const playlist::Entry& e,
                 const checker::StreamFacts& f);

// The playlist as the files name it: its code, else its path or URL with the
// password masked.
std::string PlaylistLabel(const playlist::Playlist& pls);

// A URL as the files show it: the password masked. Most URLs have none and
// are taken as they are; the others are masked into `scratch`.
std::string_view ShownUrl(std::string_view url, std::string& scratch);

// One playlist of a pass as the files show it.
struct PlaylistOutcomes {
  const checker::CheckedPlaylist* Checked = nullptr;
  std::string Label;                   // PlaylistLabel of the list's entry
  std::vector<EntryOutcome> Outcomes;  // by entry; none for a playlist not read

  bool Read() const { return Checked->Read; }
  const std::vector<playlist::Entry>& Entries() const { return Checked->Entries.Entries; }
  // A title, group or URL of one of its entries.
  std::string_view Text(const playlist::TextRef& r) const {
    return Checked->Entries.Text(r, Checked->Pls->Content);
  }
};

// A pass as the files read it.
struct PassOutcomes {
  std::vector<PlaylistOutcomes> Playlists;  // in the pass's order
  bool Deep = false;                        // --deep: the stream facts are shown
  bool Interrupted = false;                 // the run was stopped during the pass
  bool Insecure = false;                    // -k: the facts column and section are shown
  // the --file playlists the selection left out (summary.md lists them
  // first among those not read); null: none
  const std::vector<checker::UnreadInput>* FilesNotRead = nullptr;
};

// Every playlist's label and the outcome of each entry of those read, worked
// out once for all the files; the result points into `pass`.
PassOutcomes OutcomesOf(const checker::PassRecord& pass);

// Calls fn(p, e, o) for each entry of each playlist read, in order, until fn
// returns false.
template <class Fn>
void ForEachEntry(const PassOutcomes& pass, Fn&& fn) {
  for (const PlaylistOutcomes& p : pass.Playlists) {
    const std::vector<playlist::Entry>& entries = p.Entries();
    for (std::size_t i = 0; i < p.Outcomes.size(); ++i)
      if (!fn(p, entries[i], p.Outcomes[i])) return;
  }
}

}  // namespace chanvet::report
