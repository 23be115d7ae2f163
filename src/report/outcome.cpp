/*
 * Turns the record of a pass into one outcome per entry, which the result files then read.
 * OutcomesOf walks the playlists in order and calls OutcomeOf on each entry of those read.
 * OutcomeOf settles entries without a channel first, then uses the entry's ChannelIndex to find
 * both its probe fact and its channel. Outcomes hold pointers into the record, which must outlive
 * them.
 */
#include "report/outcome.hpp"

#include "http/url.hpp"
#include "stream/facts.hpp"
#include "stream/geo_signs.hpp"

namespace chanvet::report {

using checker::Reason;
using playlist::Entry;
using playlist::EntryKind;

EntryOutcome OutcomeOf(const checker::CheckedPlaylist& p, const Entry& e) {
  // Static because o.Fact may keep pointing at it after the return.
  static const checker::ProbeFact kNoFact{};
  EntryOutcome o;
  switch (e.Kind) {
    case EntryKind::NoUrl: o.Why = Reason::NoUrl; return o;
    case EntryKind::UnsupportedScheme: o.Why = Reason::UnsupportedScheme; return o;
    case EntryKind::NotAUrl: o.Why = Reason::NotAUrl; return o;
    case EntryKind::Channel:
    case EntryKind::Repeat: break;
  }
  const checker::ProbeFact* fact =
      e.ChannelIndex < p.Facts.size() ? &p.Facts[e.ChannelIndex] : &kNoFact;
  // --exclude left the channel out of the probing
  if (fact->Why == Reason::Excluded) {
    // Returns before Ch and Fact are set: the verdict stays Skipped, and only Why makes Kept()
    // true.
    o.Why = Reason::Excluded;
    return o;
  }
  o.Ch = &p.Pls->Channels->valueAt(e.ChannelIndex);
  o.Fact = fact;
  // Tested before IsOnline is read, so a probe that was cut short is not told as offline.
  if (o.Fact->Why == Reason::Interrupted || o.Fact->Why == Reason::NoMemory) {
    o.Is = EntryOutcome::Verdict::NotChecked;
    o.Why = o.Fact->Why;
    return o;
  }
  o.Is = o.Ch->IsOnline ? EntryOutcome::Verdict::Online : EntryOutcome::Verdict::Offline;
  // an online channel of a deep check may carry drm, its own class of online
  o.Why = o.Ch->IsOnline ? (o.Fact->Why == Reason::Drm ? Reason::Drm : Reason::Ok) : o.Fact->Why;
  // a list that marks the entry as fenced by location expects it to fail here
  if (!o.Ch->IsOnline && stream::GeoMarked(p.Entries.Text(e.Title, p.Pls->Content)))
    o.Why = Reason::GeoMarked;
  if (const checker::StreamFacts* f = o.Stream()) o.Mislabelled = Mislabelled(p, e, *f);
  return o;
}

bool Mislabelled(const checker::CheckedPlaylist& p, const Entry& e, const checker::StreamFacts& f) {
  return stream::Mislabelled(p.Entries.Text(e.Title, p.Pls->Content), f.Height);
}

std::string PlaylistLabel(const playlist::Playlist& pls) {
  if (!pls.Code.empty()) return pls.Code;
  return http::RedactUrl(pls.Url);
}

std::string_view ShownUrl(std::string_view url, std::string& scratch) {
  // Without an '@' there is no user part to mask. The returned view points into `url` or
  // `scratch`, so the next call with the same scratch may invalidate it.
  if (url.find('@') == std::string_view::npos) return url;
  scratch = http::RedactUrl(url);
  return scratch;
}

PassOutcomes OutcomesOf(const checker::PassRecord& pass) {
  PassOutcomes out;
  out.Deep = pass.Deep;
  out.Interrupted = pass.Interrupted;
  out.Insecure = pass.Insecure;
  out.Playlists.reserve(pass.Playlists.size());
  for (const checker::CheckedPlaylist& p : pass.Playlists) {
    PlaylistOutcomes& to = out.Playlists.emplace_back();
    to.Checked = &p;
    to.Label = PlaylistLabel(*p.Pls);
    // A playlist not read keeps its label but has no outcomes, so loops over Outcomes pass it by.
    if (!p.Read) continue;
    to.Outcomes.reserve(p.Entries.Entries.size());
    for (const Entry& e : p.Entries.Entries) to.Outcomes.push_back(OutcomeOf(p, e));
  }
  return out;
}

}  // namespace chanvet::report
