// summary.md, for a CI job's summary: the counts of each playlist, the
// playlists not read, the stream facts after --deep, and the offline (and,
// with a baseline, the changed) entries, each list cut at a length.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/output.hpp"
#include "report/gates.hpp"
#include "report/writers.hpp"
#include "utils/csv.hpp"

namespace chanvet::report::detail {
namespace {

using checker::Reason;
using playlist::Entry;

constexpr std::size_t kReasons = checker::kReasonCount;
// The time-out note: at least this many time-outs, and at least one probed
// entry in this many a time-out (5%).
constexpr std::size_t kTimeoutNoteCount = 10;
constexpr std::size_t kTimeoutNoteShare = 20;
// --timeout's largest value, in ms
constexpr std::int64_t kMaxTimeoutMs = 86400 * 1000;

// The bidirectional formatting character (U+202A to U+202E, U+2066 to
// U+2069) whose UTF-8 sequence starts at text[i], or 0 when none does. Its
// sequence is three bytes.
unsigned bidiControlAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || text[i] != '\xe2') return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  const unsigned code = 0x2000 | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
  if (b1 != 0x80 && b1 != 0x81) return 0;
  return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ? code : 0;
}

// Text for a Markdown table cell: every character Markdown (or GitHub's
// flavour of it) would read as markup is escaped. A tab and a line break
// become a blank; the other control characters, and the bidirectional
// overrides and isolates that would reorder what follows them, are shown
// escaped as the log shows them on a terminal ("\x07", "\u0085", "\u202e"),
// so that the file holds no byte a terminal or a viewer acts on.
void appendCell(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string valid;
  utils::AppendValidUtf8(valid, s);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) {
      out.append("\\x").push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0f]);
      continue;
    }
    if (const unsigned code = logger::C1ControlAt(valid, i)) {
      logger::AppendU00Escape(out, code);
      ++i;
      continue;
    }
    if (const unsigned code = bidiControlAt(valid, i)) {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0x0f]);
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '|':
      case '~':
      case '&':
      case '$':
      case '#':
      case '!':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\t':
      case '\r':
      case '\n': out.push_back(' '); break;
      default: out.push_back(c);
    }
  }
}

struct Counts {
  std::size_t Entries = 0, Probed = 0, Online = 0, Offline = 0, Skipped = 0, NotChecked = 0;
  // the probed channels, a repeated URL once: what the online share counts
  // (a channel --exclude left out is not probed)
  std::int64_t Channels = 0, ChannelsOnline = 0;
  std::array<std::size_t, kReasons> OfflineBy{};
  std::array<std::size_t, kReasons> SkippedBy{};

  void add(const Entry& e, const EntryOutcome& o) {
    ++Entries;
    if (o.NotChecked()) {
      ++NotChecked;
      return;
    }
    if (e.Kind == playlist::EntryKind::Channel && !o.Skipped()) {
      ++Channels;
      ChannelsOnline += o.Online();
    }
    const auto r = static_cast<std::size_t>(o.Why);
    switch (o.Is) {
      case EntryOutcome::Verdict::Online:
        ++Probed;
        ++Online;
        break;
      case EntryOutcome::Verdict::Offline:
        ++Probed;
        ++Offline;
        ++OfflineBy[r];
        break;
      case EntryOutcome::Verdict::Skipped:
        ++Skipped;
        ++SkippedBy[r];
        break;
      case EntryOutcome::Verdict::NotChecked: break;
    }
  }
  void add(const Counts& c) {
    Entries += c.Entries;
    Probed += c.Probed;
    Online += c.Online;
    Offline += c.Offline;
    Skipped += c.Skipped;
    NotChecked += c.NotChecked;
    Channels += c.Channels;
    ChannelsOnline += c.ChannelsOnline;
    for (std::size_t i = 0; i < kReasons; ++i) {
      OfflineBy[i] += c.OfflineBy[i];
      SkippedBy[i] += c.SkippedBy[i];
    }
  }
};

std::string byReason(const std::array<std::size_t, kReasons>& by) {
  std::string out;
  for (std::size_t i = 0; i < kReasons; ++i) {
    if (by[i] == 0) continue;
    if (!out.empty()) out.append(", ");
    out.append(ReasonName(static_cast<Reason>(i)));
    out.push_back(' ');
    out.append(std::to_string(by[i]));
  }
  return out;
}

void countsRow(std::string& out, std::string_view name, const Counts& c, bool bold) {
  out.append("| ");
  if (bold) out.append("**");
  appendCell(out, name);
  if (bold) out.append("**");
  out.append(" | " + std::to_string(c.Entries) + " | " + std::to_string(c.Probed) + " | " +
             std::to_string(c.Online) + " | " + std::to_string(c.Offline) + " | " +
             std::to_string(c.Skipped) + " | " + Share(c.ChannelsOnline, c.Channels).Text() +
             " | ");
  out.append(byReason(c.OfflineBy));
  out.append(" | ");
  out.append(byReason(c.SkippedBy));
  out.append(" |\n");
}

// The cells every row of an entry begins with: playlist, line, title, URL.
void entryCells(std::string& out, const PlaylistOutcomes& p, const Entry& e) {
  std::string scratch;
  out.append("| ");
  appendCell(out, p.Label);
  out.append(" | " + std::to_string(e.Line) + " | ");
  appendCell(out, p.Text(e.Title));
  out.append(" | ");
  appendCell(out, ShownUrl(p.Text(e.Url), scratch));
}

void entryRow(std::string& out, const PlaylistOutcomes& p, const Entry& e, const EntryOutcome& o,
              std::string_view extra) {
  entryCells(out, p, e);
  out.append(" | ");
  out.append(ReasonName(o.Why));
  if (o.Why == Reason::HttpStatus || o.Why == Reason::GeoBlocked) {
    out.push_back(' ');
    out.append(std::to_string(o.Ch->Status));
  }
  if (!extra.empty()) {
    out.append(" | ");
    appendCell(out, extra);
  }
  out.append(" |\n");
}

void moreLine(std::string& out, std::size_t total, std::size_t listed) {
  if (total > listed) out.append("\nand " + std::to_string(total - listed) + " more\n");
}

// A table of the `total` entries that `taken` picks, cut at `listed` rows:
// its `head`, the first rows in the pass's order as `row` writes them, and a
// line for the rest. Nothing when `total` is 0.
template <class Taken, class Row>
void listEntries(std::string& out, const PassOutcomes& pass, std::string_view head,
                 std::size_t total, std::size_t listed, Taken&& taken, Row&& row) {
  if (total == 0) return;
  out.append(head);
  std::size_t n = 0;
  ForEachEntry(pass, [&](const PlaylistOutcomes& p, const Entry& e, const EntryOutcome& o) {
    if (n == listed) return false;
    if (taken(o)) {
      row(p, e, o);
      ++n;
    }
    return true;
  });
  moreLine(out, total, n);
}

// The stream facts section of summary.md (--deep): the probed entries by
// kind, those online with DRM, and those whose title promises more than
// the stream has.
void streamFactsSection(std::string& out, const PassOutcomes& pass, std::size_t listed) {
  std::vector<std::pair<std::string_view, std::size_t>> kinds;  // in the order first seen
  std::size_t unknown = 0, drm = 0, wrong = 0;
  ForEachEntry(pass, [&](const PlaylistOutcomes&, const Entry&, const EntryOutcome& o) {
    if (o.Skipped() || o.NotChecked()) return true;
    const checker::StreamFacts* f = o.Stream();
    if (f == nullptr || f->Kind.empty()) {
      ++unknown;
      return true;
    }
    std::size_t k = 0;
    while (k < kinds.size() && kinds[k].first != f->Kind) ++k;
    if (k == kinds.size()) kinds.emplace_back(f->Kind, 0);
    ++kinds[k].second;
    if (o.Why == Reason::Drm) ++drm;
    if (o.Mislabelled) ++wrong;
    return true;
  });
  out.append("\n## Stream facts\n\n| kind | entries |\n|---|---:|\n");
  for (const auto& [kind, n] : kinds) {
    out.append("| ");
    appendCell(out, kind);
    out.append(" | " + std::to_string(n) + " |\n");
  }
  if (unknown > 0) out.append("| unknown | " + std::to_string(unknown) + " |\n");
  out.append("\nOnline with DRM: " + std::to_string(drm) + "\n");
  out.append("\n### Mislabelled (" + std::to_string(wrong) + ")\n");
  listEntries(
      out, pass, "\n| playlist | line | title | url | resolution |\n|---|---:|---|---|---|\n",
      wrong, listed, [](const EntryOutcome& o) { return o.Mislabelled; },
      [&](const PlaylistOutcomes& p, const Entry& e, const EntryOutcome& o) {
        entryCells(out, p, e);
        const checker::StreamFacts& f = *o.Stream();
        out.append(" | " + std::to_string(f.Width) + "x" + std::to_string(f.Height) + " |\n");
      });
}

// The gates the run was given and how each stands after the pass.
void gatesSection(std::string& out, const Gates& g) {
  out.append("## Gates\n\n| gate | result |\n|---|---|\n");
  if (g.FailUnder > 0) {
    out.append("| --fail-under " + PercentText(g.FailUnder) + " | ");
    if (g.Pass.None())
      out.append("no share: no channel was probed");
    else
      out.append(std::string(g.Pass.Below(g.FailUnder) ? "failed" : "passed") + ": " +
                 g.Pass.Text() + " of the probed channels online (" +
                 std::to_string(g.Pass.Online()) + " of " + std::to_string(g.Pass.Probed()) + ")");
    out.append(" |\n");
  }
  if (g.Strict) {
    out.append("| --strict | ");
    if (g.Unusable > 0)
      out.append("failed: " + std::to_string(g.Unusable) +
                 (g.Unusable == 1 ? " named playlist" : " named playlists") + " could not be used");
    else if (g.NothingChecked)
      out.append("failed: nothing to check");
    else
      out.append("passed");
    out.append(" |\n");
  }
  out.append("\n");
}

// The section of the entries whose TLS certificate failed verification
// (-k): they were probed all the same, and their verdict is what they
// answered.
void insecureSection(std::string& out, const PassOutcomes& pass, std::size_t listed) {
  std::size_t marked = 0;
  ForEachEntry(pass, [&](const PlaylistOutcomes&, const Entry&, const EntryOutcome& o) {
    if (o.TlsInsecure()) ++marked;
    return true;
  });
  out.append("\n## Certificates not verified (" + std::to_string(marked) + ")\n");
  listEntries(
      out, pass, "\n| playlist | line | title | url | verdict |\n|---|---:|---|---|---|\n", marked,
      listed, [](const EntryOutcome& o) { return o.TlsInsecure(); },
      [&](const PlaylistOutcomes& p, const Entry& e, const EntryOutcome& o) {
        entryCells(out, p, e);
        out.append(" | ").append(o.Word()).append(" |\n");
      });
}

// Seconds of `ms` as the note shows them: whole, or with the decimals needed.
std::string seconds(std::int64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(ms) / 1000.0);
  return buf;
}

// The note on time-outs: when at least kTimeoutNoteCount probed entries,
// and at least kTimeoutNoteShare of them, timed out at the limit, a line
// names their count, the limit (or the range of the playlists' limits) and
// a --timeout to try: twice the longest limit, at least 10 s.
void timeoutNote(std::string& out, const PassOutcomes& pass, const std::vector<Counts>& per,
                 const Counts& total) {
  const auto timeout = static_cast<std::size_t>(Reason::Timeout);
  const std::size_t timedOut = total.OfflineBy[timeout];
  if (timedOut < kTimeoutNoteCount || timedOut * kTimeoutNoteShare < total.Probed) return;
  std::int64_t shortest = 0;
  std::int64_t longest = 0;
  for (std::size_t i = 0; i < pass.Playlists.size(); ++i) {
    const std::int64_t limit = pass.Playlists[i].Checked->LimitMs;
    if (per[i].OfflineBy[timeout] == 0 || limit <= 0) continue;
    shortest = shortest == 0 ? limit : std::min(shortest, limit);
    longest = std::max(longest, limit);
  }
  if (longest == 0) return;
  const std::int64_t tryMs =
      std::min<std::int64_t>(std::max<std::int64_t>(2 * longest, 10000), kMaxTimeoutMs);
  const std::int64_t trySec = (tryMs + 999) / 1000;
  char share[32];
  std::snprintf(share, sizeof share, "%.2f%%",
                100.0 * static_cast<double>(timedOut) / static_cast<double>(total.Probed));
  out.append(
      "\n**Time-outs**: " + std::to_string(timedOut) + " of " + std::to_string(total.Probed) +
      " probed entries (" + share + ") got no answer within the time limit of " +
      (shortest == longest ? seconds(longest) + " s"
                           : seconds(shortest) + " to " + seconds(longest) + " s") +
      ". On a far or slow network that may be too short for servers that are up: try `--timeout " +
      std::to_string(trySec) + "`.\n");
}

}  // namespace

std::string SummaryMarkdown(const PassOutcomes& pass, const std::vector<Change>* changes,
                            std::size_t listed, const Gates* gates) {
  std::string out = "# Channel check\n\n";
  if (pass.Interrupted)
    out.append(
        "**Interrupted**: the run was stopped (SIGINT or SIGTERM) before this pass ended. "
        "Entries marked not-checked were not probed, and the playlists under \"Playlists not "
        "checked\" were not read.\n\n");
  if (gates && gates->Any()) gatesSection(out, *gates);
  std::vector<Counts> per(pass.Playlists.size());
  Counts total;
  const std::size_t leftOut = pass.FilesNotRead ? pass.FilesNotRead->size() : 0;
  std::size_t unreadable = leftOut;
  std::size_t notReached = 0;
  for (std::size_t i = 0; i < pass.Playlists.size(); ++i) {
    const PlaylistOutcomes& p = pass.Playlists[i];
    if (p.Checked->NotChecked) {
      ++notReached;
      continue;
    }
    if (!p.Read()) {
      ++unreadable;
      continue;
    }
    for (std::size_t k = 0; k < p.Outcomes.size(); ++k) per[i].add(p.Entries()[k], p.Outcomes[k]);
    total.add(per[i]);
  }

  if (pass.Playlists.empty() && leftOut == 0) {
    out.append("There were no playlists to check.\n");
    return out;
  }

  const std::size_t named = pass.Playlists.size() + leftOut;
  out.append(std::to_string(named - unreadable - notReached) + " of " + std::to_string(named) +
             " playlists read.\n\n");
  out.append(
      "| playlist | entries | probed | online | offline | skipped | online share | offline by "
      "reason | skipped by reason |\n"
      "|---|---:|---:|---:|---:|---:|---:|---|---|\n");
  for (std::size_t i = 0; i < pass.Playlists.size(); ++i)
    if (pass.Playlists[i].Read()) countsRow(out, pass.Playlists[i].Label, per[i], false);
  countsRow(out, "total", total, true);
  if (total.NotChecked > 0) {
    out.push_back('\n');
    out.append(std::to_string(total.NotChecked));
    out.append(total.NotChecked == 1 ? " entry was" : " entries were");
    out.append(" not checked (not-checked in results.csv; kept in online.m3u).\n");
  }

  timeoutNote(out, pass, per, total);

  if (unreadable > 0) {
    out.append("\n## Playlists not read\n\n| playlist | error |\n|---|---|\n");
    for (std::size_t i = 0; i < leftOut; ++i) {
      const checker::UnreadInput& f = (*pass.FilesNotRead)[i];
      out.append("| ");
      appendCell(out, f.Label);
      out.append(" | ");
      appendCell(out, f.Error);
      out.append(" |\n");
    }
    for (const PlaylistOutcomes& p : pass.Playlists) {
      if (p.Read() || p.Checked->NotChecked) continue;
      out.append("| ");
      appendCell(out, p.Label);
      out.append(" | ");
      appendCell(out, p.Checked->Error);
      out.append(" |\n");
    }
  }

  if (notReached > 0) {
    out.append("\n## Playlists not checked\n\n| playlist |\n|---|\n");
    for (const PlaylistOutcomes& p : pass.Playlists) {
      if (!p.Checked->NotChecked) continue;
      out.append("| ");
      appendCell(out, p.Label);
      out.append(" |\n");
    }
  }

  if (pass.Deep) streamFactsSection(out, pass, listed);
  if (pass.Insecure) insecureSection(out, pass, listed);

  out.append("\n## Offline (" + std::to_string(total.Offline) + ")\n");
  listEntries(
      out, pass, "\n| playlist | line | title | url | reason |\n|---|---:|---|---|---|\n",
      total.Offline, listed,
      [](const EntryOutcome& o) { return o.Is == EntryOutcome::Verdict::Offline; },
      [&](const PlaylistOutcomes& p, const Entry& e, const EntryOutcome& o) {
        entryRow(out, p, e, o, {});
      });

  if (changes) {
    using Kind = Change::Kind;
    for (const Kind kind : {Kind::Broken, Kind::Recovered, Kind::New}) {
      std::size_t count = 0;
      for (const Change& c : *changes) count += c.What == kind;
      // the new ones have a section when there are any
      if (kind == Kind::New && count == 0) continue;
      out.append(kind == Kind::Broken      ? "\n## Newly broken ("
                 : kind == Kind::Recovered ? "\n## Recovered ("
                                           : "\n## New (");
      out.append(std::to_string(count) + ")\n");
      if (count == 0) continue;
      out.append(kind == Kind::New ? "\n| playlist | line | title | url | reason | verdict |\n"
                                   : "\n| playlist | line | title | url | reason | before |\n");
      out.append("|---|---:|---|---|---|---|\n");
      std::size_t n = 0;
      for (const Change& c : *changes) {
        if (c.What != kind) continue;
        if (n == listed) break;
        entryRow(out, *c.P, *c.E, *c.Now,
                 c.Was ? std::string(c.Was->Verdict) + " " + std::string(c.Was->Reason)
                       : std::string(c.Now->Word()));
        ++n;
      }
      moreLine(out, count, n);
    }
  }
  return out;
}

}  // namespace chanvet::report::detail
