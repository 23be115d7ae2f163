/*
 * Turns the record of a pass into result files: playlists of the online and the remaining entries,
 * a CSV of all verdicts, the changes since a baseline and a Markdown summary. WriteResults makes
 * the directory, then has writeFile run one writer per file and commit it. The writers walk the
 * playlists that were read and take each entry's verdict from outcomeOf, so the files agree with
 * each other. A Baseline is parsed from an earlier results CSV, and changesOf matches entries to
 * its rows by masked URL. Outcomes and changes hold pointers into the pass and the baseline, which
 * must outlive them.
 */
#include "checker/outputs.hpp"

#include <array>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "http/url.hpp"
#include "stream/facts.hpp"
#include "utils/atomic_file.hpp"
#include "utils/csv.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace chanvet::checker {

using playlist::Entry;
using playlist::EntryKind;

namespace {

// How many entries summary.md lists in each of its lists.
constexpr std::size_t kListed = 200;

// Sizes the tallies that are indexed by the value of a Reason.
constexpr std::size_t kReasons = kReasonCount;

// What became of one entry.
struct Outcome {
  enum class Verdict : unsigned char { Online, Offline, Skipped };
  Verdict Is = Verdict::Skipped;
  Reason Why = Reason::NoUrl;
  // Null for a skipped entry, as Fact is; outcomeOf sets the two together, so a non-null Fact
  // means that Ch can be read.
  const playlist::Channel* Ch = nullptr;  // Online and Offline
  const ProbeFact* Fact = nullptr;        // Online and Offline

  bool Online() const { return Is == Verdict::Online; }
  std::string_view Word() const {
    return Is == Verdict::Online ? "online" : Is == Verdict::Offline ? "offline" : "skipped";
  }
  // What an answer said; absent without one.
  bool Answered() const { return Fact && Fact->Answered; }
};

std::string_view content(const CheckedPlaylist& p) { return p.Pls->Content; }

Outcome outcomeOf(const CheckedPlaylist& p, const Entry& e) {
  // Static because the Outcome returned keeps a pointer to it. It stands in for a channel whose
  // index lies past the end of p.Facts.
  static const ProbeFact kNoFact{};
  Outcome o;
  // Entries that cannot be probed leave here with the default verdict, Skipped, and a reason taken
  // from their kind. A repeat goes on like a channel: its ChannelIndex leads to the shared result.
  switch (e.Kind) {
    case EntryKind::NoUrl: o.Why = Reason::NoUrl; return o;
    case EntryKind::UnsupportedScheme: o.Why = Reason::UnsupportedScheme; return o;
    case EntryKind::NotAUrl: o.Why = Reason::NotAUrl; return o;
    case EntryKind::Channel:
    case EntryKind::Repeat: break;
  }
  o.Ch = &p.Pls->Channels->valueAt(e.ChannelIndex);
  o.Fact = e.ChannelIndex < p.Facts.size() ? &p.Facts[e.ChannelIndex] : &kNoFact;
  o.Is = o.Ch->IsOnline ? Outcome::Verdict::Online : Outcome::Verdict::Offline;
  // an online channel of a deep check may carry drm, its own class of online
  o.Why = o.Ch->IsOnline ? (o.Fact->Why == Reason::Drm ? Reason::Drm : Reason::Ok) : o.Fact->Why;
  return o;
}

// The stream facts of an entry that was probed and followed; null otherwise.
const StreamFacts* streamOf(const Outcome& o) {
  // A skipped entry has no Fact, and a probed one may have a Fact without Stream; both give null.
  return o.Fact != nullptr ? o.Fact->Stream.get() : nullptr;
}

bool mislabelled(const CheckedPlaylist& p, const Entry& e, const StreamFacts& f) {
  return stream::Mislabelled(p.Entries.Text(e.Title, content(p)), f.Height);
}

// A URL as the files show it: the password masked. Most URLs have none and
// are taken as they are.
std::string_view shownUrl(std::string_view url, std::string& scratch) {
  // The view returned points either into `url` or into `scratch`, so it must be used before
  // `scratch` is changed or reused for the next URL.
  if (url.find('@') == std::string_view::npos) return url;
  scratch = http::RedactUrl(url);
  return scratch;
}

const CheckedPlaylist* firstChecked(const PassRecord& pass) {
  for (const auto& p : pass.Playlists)
    if (p.Pls) return &p;
  return nullptr;
}

// "#EXTM3U" with the header attributes of the first playlist checked.
std::string m3uHeader(const PassRecord& pass) {
  std::string out = "#EXTM3U";
  // If no playlist was read, or the first one read has no attributes, the header is the bare
  // "#EXTM3U" line.
  if (const CheckedPlaylist* first = firstChecked(pass); first && first->Pls->Attributes) {
    for (const auto& [name, value] : *first->Pls->Attributes) {
      out.push_back(' ');
      out.append(name);
      out.append("=\"");
      out.append(value);
      out.push_back('"');
    }
  }
  out.push_back('\n');
  return out;
}

// Entries' lines as they stand, written in as few pieces as possible: the
// spans of entries that follow each other in the content go out as one.
class SpanWriter {
 public:
  SpanWriter(utils::AtomicFile& f, std::string_view text) : f_(f), text_(text) {}
  // Writes the last run, so a SpanWriter has to end before its file is committed. In writeM3u it
  // ends with each playlist, ahead of the next one's lines.
  ~SpanWriter() { flush(); }

  void add(std::size_t begin, std::size_t end) {
    // Spans 10-40 and 40-90 grow into one run, 10-90. A span starting at 120 does not continue it,
    // so 10-90 is written first and a new run begins at 120.
    if (begin != end_ || begin_ == end_) {
      flush();
      begin_ = begin;
    }
    end_ = end;
  }
  // Before anything else is written.
  void flush() {
    if (begin_ == end_) return;
    const std::string_view run = text_.substr(begin_, end_ - begin_);
    f_.Write(run);
    // The last line of a playlist may lack its newline; without one added here, whatever is
    // written next would join that line.
    if (run.back() != '\n') f_.Write("\n");
    begin_ = end_ = 0;
  }

 private:
  utils::AtomicFile& f_;
  std::string_view text_;
  std::size_t begin_ = 0, end_ = 0;
};

// With `online` false this writes everything that is not online, skipped entries as well as
// offline ones, each under a comment line giving its verdict and reason.
void writeM3u(utils::AtomicFile& f, const PassRecord& pass, bool online) {
  f.Write(m3uHeader(pass));
  std::string note;
  for (const auto& p : pass.Playlists) {
    if (!p.Pls) continue;
    SpanWriter spans(f, content(p));
    for (const Entry& e : p.Entries.Entries) {
      const Outcome o = outcomeOf(p, e);
      if (o.Online() != online) continue;
      if (!online) {
        // A comment line players skip: "# chanvet: offline http-status 404".
        spans.flush();
        note = "# chanvet: ";
        note.append(o.Word()).push_back(' ');
        note.append(ReasonName(o.Why));
        // Skipped entries have other reasons, so HttpStatus implies a probed channel and Ch is not
        // null.
        if (o.Why == Reason::HttpStatus) note.append(" ").append(std::to_string(o.Ch->Status));
        note.push_back('\n');
        f.Write(note);
      }
      spans.add(e.SpanBegin, e.SpanEnd);
    }
  }
}

constexpr std::string_view kResultsHeader =
    "playlist,line,title,group,url,verdict,reason,status,content_type,ms,duplicate_of\r\n";
// With --deep, after the first eleven.
constexpr std::string_view kStreamColumns =
    ",kind,variants,resolution,bandwidth,codecs,frame_rate,mislabelled";

// A frame rate as it is usually written: 25, 29.97, 59.94.
void appendRate(std::string& out, double rate) {
  char buf[32];
  // Three decimals are printed and the trailing zeros cut: 29.97003 gives "29.970", then "29.97";
  // 25 gives "25.000", then "25.", and the bare point goes last. The point stops the loop, so
  // zeros before it stay.
  std::snprintf(buf, sizeof buf, "%.3f", rate);
  std::string_view v(buf);
  while (v.back() == '0') v.remove_suffix(1);
  if (v.back() == '.') v.remove_suffix(1);
  out.append(v);
}

void appendNumber(std::string& out, std::int64_t v);

// The stream facts' cells of a row, each with its leading comma; empty
// where unknown.
void appendStreamCells(std::string& row, const CheckedPlaylist& p, const Entry& e,
                       const Outcome& o) {
  const StreamFacts* f = streamOf(o);
  if (f == nullptr) {
    // Seven commas open the seven stream columns. A skipped entry leaves them all empty; a probed
    // one without facts has "false" in the last, mislabelled.
    row.append(o.Is == Outcome::Verdict::Skipped ? ",,,,,,," : ",,,,,,,false");
    return;
  }
  row.push_back(',');
  row.append(f->Kind);
  row.push_back(',');
  if (f->Variants > 0) appendNumber(row, static_cast<std::int64_t>(f->Variants));
  row.push_back(',');
  // A resolution needs both sides; with one of them unknown the cell stays empty rather than
  // reading like "1920x0".
  if (f->Width > 0 && f->Height > 0) {
    appendNumber(row, f->Width);
    row.push_back('x');
    appendNumber(row, f->Height);
  }
  row.push_back(',');
  if (f->Bandwidth > 0) appendNumber(row, f->Bandwidth);
  row.push_back(',');
  utils::AppendCsvField(row, f->Codecs);
  row.push_back(',');
  if (f->FrameRate > 0) appendRate(row, f->FrameRate);
  row.push_back(',');
  row.append(mislabelled(p, e, *f) ? "true" : "false");
}

// A number in decimal, without an allocation.
void appendNumber(std::string& out, std::int64_t v) {
  // The longest 64-bit value, with its sign, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void writeResultsCsv(utils::AtomicFile& f, const PassRecord& pass) {
  if (pass.Deep) {
    // Drops the closing "\r\n" so that the stream columns continue the same header line, then ends
    // the line again.
    std::string header(kResultsHeader.substr(0, kResultsHeader.size() - 2));
    header.append(kStreamColumns).append("\r\n");
    f.Write(header);
  } else {
    f.Write(kResultsHeader);
  }
  // Rows are made in the file's buffer itself.
  std::string& row = f.Buffer();
  std::string scratch;
  std::string label;
  for (const auto& p : pass.Playlists) {
    if (!p.Pls) continue;
    // The label is the same in all rows of a playlist, so it is quoted once here and copied into
    // each row.
    label.clear();
    utils::AppendCsvField(label, p.Label);
    const std::string_view text = content(p);
    for (const Entry& e : p.Entries.Entries) {
      const Outcome o = outcomeOf(p, e);
      row.append(label);
      row.push_back(',');
      appendNumber(row, e.Line);
      row.push_back(',');
      utils::AppendCsvField(row, p.Entries.Text(e.Title, text));
      row.push_back(',');
      utils::AppendCsvField(row, p.Entries.Text(e.Group, text));
      row.push_back(',');
      utils::AppendCsvField(row, shownUrl(p.Entries.Text(e.Url, text), scratch));
      row.push_back(',');
      row.append(o.Word()).push_back(',');
      row.append(ReasonName(o.Why)).push_back(',');
      // Status and content type stay empty without an answer, so a reader can tell "no answer"
      // from a status that was received.
      if (o.Answered()) appendNumber(row, o.Ch->Status);
      row.push_back(',');
      if (o.Answered()) utils::AppendCsvField(row, o.Ch->ContentType);
      row.push_back(',');
      // A negative time leaves the cell empty, while 0 is written as a time.
      if (o.Fact && o.Fact->Ms >= 0) appendNumber(row, o.Fact->Ms);
      row.push_back(',');
      if (e.Kind == EntryKind::Repeat) appendNumber(row, e.RepeatOf);
      if (pass.Deep) appendStreamCells(row, p, e, o);
      row.append("\r\n");
      // Called after the line end, so the file is told of the buffer's growth at whole rows.
      f.Flushed();
    }
  }
}

// An entry whose verdict changed since the baseline.
struct Change {
  bool Broken = false;  // online then, not now (else: recovered)
  // P and E point into the pass and Was into the baseline; a Change is valid as long as both stay
  // in place and unmodified.
  const CheckedPlaylist* P = nullptr;
  const Entry* E = nullptr;
  const Baseline::Row* Was = nullptr;
  Outcome Now;
};

// The changes in source order, one per URL (the first entry that carries it).
std::vector<Change> changesOf(const PassRecord& pass, const Baseline& against) {
  std::vector<Change> out;
  // by the baseline's first row of the URL
  std::vector<bool> seen(against.Rows());
  std::string scratch;
  // Entries are looked up in source order, which lets the cursor follow a baseline written from a
  // similar list row by row.
  Baseline::Cursor cursor(against);
  for (const auto& p : pass.Playlists) {
    if (!p.Pls) continue;
    for (const Entry& e : p.Entries.Entries) {
      // Entries that are not probed have no verdict of their own to compare.
      if (e.Kind != EntryKind::Channel && e.Kind != EntryKind::Repeat) continue;
      // The URLs in a results file were masked when written, so the entry's URL must be masked the
      // same way or one with a password would never match.
      const std::string_view url = shownUrl(p.Entries.Text(e.Url, content(p)), scratch);
      const Baseline::Row* was = cursor.Find(url);
      // A URL the baseline does not have is new, not changed.
      if (!was) continue;
      const Outcome now = outcomeOf(p, e);
      // Compares online against not online. A channel offline for another reason than before is no
      // change, and one the baseline has as skipped counts as recovered once it is online.
      if (was->Online == now.Online()) continue;
      // Rows of one URL share First: if rows 2 and 7 carry the same URL, both have First 2, and a
      // change found through either is listed once.
      if (seen[was->First]) continue;
      seen[was->First] = true;
      out.push_back(Change{was->Online, &p, &e, was, now});
    }
  }
  return out;
}

void writeChangesCsv(utils::AtomicFile& f, const std::vector<Change>& changes) {
  f.Write("change,playlist,line,title,url,verdict,reason,baseline_verdict,baseline_reason\r\n");
  std::string row;
  std::string scratch;
  for (const Change& c : changes) {
    const std::string_view text = content(*c.P);
    row.assign(c.Broken ? "broken," : "recovered,");
    utils::AppendCsvField(row, c.P->Label);
    row.push_back(',');
    row.append(std::to_string(c.E->Line)).push_back(',');
    utils::AppendCsvField(row, c.P->Entries.Text(c.E->Title, text));
    row.push_back(',');
    utils::AppendCsvField(row, shownUrl(c.P->Entries.Text(c.E->Url, text), scratch));
    row.push_back(',');
    row.append(c.Now.Word()).push_back(',');
    row.append(ReasonName(c.Now.Why)).push_back(',');
    utils::AppendCsvField(row, c.Was->Verdict);
    row.push_back(',');
    utils::AppendCsvField(row, c.Was->Reason);
    row.append("\r\n");
    f.Write(row);
  }
}

// ---- summary.md ----

// Text for a Markdown table cell: every character Markdown (or GitHub's
// flavour of it) would read as markup is escaped.
void appendCell(std::string& out, std::string_view s) {
  // The text is made valid UTF-8 first. The loop can then go byte by byte, since the bytes of a
  // multi-byte character never equal an ASCII markup character.
  std::string valid;
  utils::AppendValidUtf8(valid, s);
  for (char c : valid) {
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
        // "a|b" becomes "a\|b"; left bare, the bar would start another cell and shift the rest of
        // the row.
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\t':
      case '\r':
      // A line break inside a cell would end the table row, so it becomes a space.
      case '\n': out.push_back(' '); break;
      default: out.push_back(c);
    }
  }
}

struct Counts {
  // Entries equals Probed plus Skipped, and Probed equals Online plus Offline. The two arrays
  // split Offline and Skipped by reason; online entries, those with DRM included, are in neither.
  std::size_t Entries = 0, Probed = 0, Online = 0, Offline = 0, Skipped = 0;
  std::array<std::size_t, kReasons> OfflineBy{};
  std::array<std::size_t, kReasons> SkippedBy{};

  void add(const Outcome& o) {
    ++Entries;
    const auto r = static_cast<std::size_t>(o.Why);
    switch (o.Is) {
      case Outcome::Verdict::Online:
        ++Probed;
        ++Online;
        break;
      case Outcome::Verdict::Offline:
        ++Probed;
        ++Offline;
        ++OfflineBy[r];
        break;
      case Outcome::Verdict::Skipped:
        ++Skipped;
        ++SkippedBy[r];
        break;
    }
  }
  // Adds one playlist's counts to the total of the pass.
  void add(const Counts& c) {
    Entries += c.Entries;
    Probed += c.Probed;
    Online += c.Online;
    Offline += c.Offline;
    Skipped += c.Skipped;
    for (std::size_t i = 0; i < kReasons; ++i) {
      OfflineBy[i] += c.OfflineBy[i];
      SkippedBy[i] += c.SkippedBy[i];
    }
  }
};

std::string byReason(const std::array<std::size_t, kReasons>& by) {
  std::string out;
  // Reasons come in the order of their enum values and those with no entries are left out, so an
  // empty tally gives an empty cell.
  for (std::size_t i = 0; i < kReasons; ++i) {
    if (by[i] == 0) continue;
    if (!out.empty()) out.append(", ");
    out.append(ReasonName(static_cast<Reason>(i)));
    out.push_back(' ');
    out.append(std::to_string(by[i]));
  }
  return out;
}

std::string share(std::size_t online, std::size_t probed) {
  // Avoids a division by zero when nothing was probed. Otherwise 2 online of 3 probed gives
  // "66.67%".
  if (probed == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f%%",
                100.0 * static_cast<double>(online) / static_cast<double>(probed));
  return buf;
}

void countsRow(std::string& out, std::string_view name, const Counts& c, bool bold) {
  out.append("| ");
  // The asterisks go in around appendCell, not through it, because it would escape them and the
  // name would not be bold.
  if (bold) out.append("**");
  appendCell(out, name);
  if (bold) out.append("**");
  out.append(" | " + std::to_string(c.Entries) + " | " + std::to_string(c.Probed) + " | " +
             std::to_string(c.Online) + " | " + std::to_string(c.Offline) + " | " +
             std::to_string(c.Skipped) + " | " + share(c.Online, c.Probed) + " | ");
  out.append(byReason(c.OfflineBy));
  out.append(" | ");
  out.append(byReason(c.SkippedBy));
  out.append(" |\n");
}

void entryRow(std::string& out, const CheckedPlaylist& p, const Entry& e, const Outcome& o,
              std::string_view extra) {
  std::string scratch;
  const std::string_view text = content(p);
  out.append("| ");
  appendCell(out, p.Label);
  out.append(" | " + std::to_string(e.Line) + " | ");
  appendCell(out, p.Entries.Text(e.Title, text));
  out.append(" | ");
  appendCell(out, shownUrl(p.Entries.Text(e.Url, text), scratch));
  out.append(" | ");
  out.append(ReasonName(o.Why));
  if (o.Why == Reason::HttpStatus) out.append(" " + std::to_string(o.Ch->Status));
  // `extra` fills a sixth column. Tables with five columns must pass it empty, and those with six
  // must pass some text, or the row will not fit its header.
  if (!extra.empty()) {
    out.append(" | ");
    appendCell(out, extra);
  }
  out.append(" |\n");
}

void moreLine(std::string& out, std::size_t total, std::size_t listed) {
  // With 250 entries and 200 listed this adds "and 50 more". The newline in front leaves a blank
  // line, which ends the Markdown table.
  if (total > listed) out.append("\nand " + std::to_string(total - listed) + " more\n");
}

// The stream facts section of summary.md (--deep): the probed entries by
// kind, those online with DRM, and those whose title promises more than
// the stream has.
void streamFactsSection(std::string& out, const PassRecord& pass, std::size_t listed) {
  // The names are views into the stream facts of the pass. A linear search over the vector keeps
  // the order in which kinds first appear.
  std::vector<std::pair<std::string_view, std::size_t>> kinds;  // in the order first seen
  std::size_t unknown = 0, drm = 0, wrong = 0;
  for (const auto& p : pass.Playlists) {
    if (!p.Pls) continue;
    for (const Entry& e : p.Entries.Entries) {
      const Outcome o = outcomeOf(p, e);
      if (o.Is == Outcome::Verdict::Skipped) continue;
      const StreamFacts* f = streamOf(o);
      // An entry without a known kind is counted as unknown and goes no further, so it adds
      // nothing to the DRM and mislabelled counts.
      if (f == nullptr || f->Kind.empty()) {
        ++unknown;
        continue;
      }
      std::size_t k = 0;
      while (k < kinds.size() && kinds[k].first != f->Kind) ++k;
      if (k == kinds.size()) kinds.emplace_back(f->Kind, 0);
      ++kinds[k].second;
      if (o.Why == Reason::Drm) ++drm;
      if (mislabelled(p, e, *f)) ++wrong;
    }
  }
  out.append("\n## Stream facts\n\n| kind | entries |\n|---|---:|\n");
  for (const auto& [kind, n] : kinds) {
    out.append("| ");
    appendCell(out, kind);
    out.append(" | " + std::to_string(n) + " |\n");
  }
  if (unknown > 0) out.append("| unknown | " + std::to_string(unknown) + " |\n");
  out.append("\nOnline with DRM: " + std::to_string(drm) + "\n");
  out.append("\n### Mislabelled (" + std::to_string(wrong) + ")\n");
  if (wrong == 0) return;
  out.append("\n| playlist | line | title | url | resolution |\n|---|---:|---|---|---|\n");
  std::size_t n = 0;
  std::string scratch;
  for (const auto& p : pass.Playlists) {
    if (!p.Pls) continue;
    for (const Entry& e : p.Entries.Entries) {
      // Leaves the inner loop only. In the playlists that follow, the same test stops at their
      // first entry, so n stays at `listed`.
      if (n == listed) break;
      const Outcome o = outcomeOf(p, e);
      const StreamFacts* f = o.Is == Outcome::Verdict::Skipped ? nullptr : streamOf(o);
      if (f == nullptr || !mislabelled(p, e, *f)) continue;
      out.append("| ");
      appendCell(out, p.Label);
      out.append(" | " + std::to_string(e.Line) + " | ");
      appendCell(out, p.Entries.Text(e.Title, content(p)));
      out.append(" | ");
      appendCell(out, shownUrl(p.Entries.Text(e.Url, content(p)), scratch));
      out.append(" | " + std::to_string(f->Width) + "x" + std::to_string(f->Height) + " |\n");
      ++n;
    }
  }
  moreLine(out, wrong, n);
}

// summary.md; `changes` null without a baseline.
std::string summaryText(const PassRecord& pass, const std::vector<Change>* changes,
                        std::size_t listed) {
  std::string out = "# Channel check\n\n";
  // Indexed like pass.Playlists. A playlist that was not read keeps its zero counts, gets no row
  // in the table and is listed with its error further down.
  std::vector<Counts> per(pass.Playlists.size());
  Counts total;
  std::size_t unreadable = 0;
  for (std::size_t i = 0; i < pass.Playlists.size(); ++i) {
    const CheckedPlaylist& p = pass.Playlists[i];
    if (!p.Pls) {
      ++unreadable;
      continue;
    }
    for (const Entry& e : p.Entries.Entries) per[i].add(outcomeOf(p, e));
    total.add(per[i]);
  }

  // Ends the summary here for an empty pass, before the tables and also before the sections on
  // changes.
  if (pass.Playlists.empty()) {
    out.append("There were no playlists to check.\n");
    return out;
  }

  out.append(std::to_string(pass.Playlists.size() - unreadable) + " of " +
             std::to_string(pass.Playlists.size()) + " playlists read.\n\n");
  out.append(
      "| playlist | entries | probed | online | offline | skipped | online share | offline by "
      "reason | skipped by reason |\n"
      "|---|---:|---:|---:|---:|---:|---:|---|---|\n");
  for (std::size_t i = 0; i < pass.Playlists.size(); ++i)
    if (pass.Playlists[i].Pls) countsRow(out, pass.Playlists[i].Label, per[i], false);
  countsRow(out, "total", total, true);

  if (unreadable > 0) {
    out.append("\n## Playlists not read\n\n| playlist | error |\n|---|---|\n");
    for (const auto& p : pass.Playlists) {
      if (p.Pls) continue;
      out.append("| ");
      appendCell(out, p.Label);
      out.append(" | ");
      appendCell(out, p.Error);
      out.append(" |\n");
    }
  }

  if (pass.Deep) streamFactsSection(out, pass, listed);

  // The heading gives the full count even when the table below it is cut off at `listed` rows.
  out.append("\n## Offline (" + std::to_string(total.Offline) + ")\n");
  if (total.Offline > 0) {
    out.append("\n| playlist | line | title | url | reason |\n|---|---:|---|---|---|\n");
    std::size_t n = 0;
    for (const auto& p : pass.Playlists) {
      if (!p.Pls) continue;
      for (const Entry& e : p.Entries.Entries) {
        if (n == listed) break;
        const Outcome o = outcomeOf(p, e);
        if (o.Is != Outcome::Verdict::Offline) continue;
        entryRow(out, p, e, o, {});
        ++n;
      }
    }
    moreLine(out, total.Offline, n);
  }

  if (changes) {
    // Broken entries come first, then recovered ones. Both headings are written even with a count
    // of 0, which shows that a comparison was made.
    for (const bool broken : {true, false}) {
      std::size_t count = 0;
      for (const Change& c : *changes) count += c.Broken == broken;
      out.append(broken ? "\n## Newly broken (" : "\n## Recovered (");
      out.append(std::to_string(count) + ")\n");
      if (count == 0) continue;
      out.append("\n| playlist | line | title | url | reason | before |\n");
      out.append("|---|---:|---|---|---|---|\n");
      std::size_t n = 0;
      for (const Change& c : *changes) {
        if (c.Broken != broken) continue;
        // Tested after the filter, so n counts rows of the current section; each section has its
        // own limit.
        if (n == listed) break;
        // The space between verdict and reason keeps this text from being empty, so entryRow
        // always adds the "before" cell.
        entryRow(out, *c.P, *c.E, c.Now, c.Was->Verdict + " " + c.Was->Reason);
        ++n;
      }
      moreLine(out, count, n);
    }
  }
  return out;
}

}  // namespace

namespace detail {

std::string SummaryText(const PassRecord& pass, const Baseline* against, std::size_t listed) {
  // Without a baseline the null pointer leaves out the sections on changes; an empty vector would
  // show them with a count of 0.
  if (!against) return summaryText(pass, nullptr, listed);
  const std::vector<Change> changes = changesOf(pass, *against);
  return summaryText(pass, &changes, listed);
}

}  // namespace detail

std::string PlaylistLabel(const playlist::Playlist& pls) {
  // The label is written into the result files, so a playlist without a code is named by its URL
  // with the password masked.
  if (!pls.Code.empty()) return pls.Code;
  return http::RedactUrl(pls.Url);
}

MaybeError MakeResultDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("make " + dir + ": " + ec.message());
  // An existing directory is accepted as it is. This catches a path that exists as something else
  // when create_directories gave no error for it.
  if (!std::filesystem::is_directory(dir, ec)) return Error(utils::OsError("make", dir, ENOTDIR));
  return std::nullopt;
}

namespace {

// One file written whole by `fill`; a failure is reported on `err`.
template <class Fill>
bool writeFile(const std::string& dir, const char* name, FILE* err, Fill&& fill) {
  const std::string path = dir + "/" + name;
  utils::AtomicFile f;
  MaybeError e = f.Open(path);
  // `fill` runs only on a file that was opened. It returns nothing, so success is judged by Open
  // and Commit alone.
  if (!e) {
    fill(f);
    e = f.Commit();
  }
  if (!e) return true;
  const std::string line = "Error: cannot write the result files: " + e->Message + "\n";
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
  return false;
}

}  // namespace

bool WriteResults(const ResultFiles& files, const PassRecord& pass, FILE* err) {
  if (MaybeError e = MakeResultDir(files.Dir)) {
    const std::string line = "Error: cannot write the result files: " + e->Message + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return false;
  }
  const std::string& dir = files.Dir;
  bool ok = true;
  // `&=` evaluates its right side even after a failure, so the remaining files are still written;
  // `ok = ok && ...` would skip them.
  ok &= writeFile(dir, "online.m3u", err, [&](utils::AtomicFile& f) { writeM3u(f, pass, true); });
  ok &= writeFile(dir, "failed.m3u", err, [&](utils::AtomicFile& f) { writeM3u(f, pass, false); });
  ok &= writeFile(dir, "results.csv", err, [&](utils::AtomicFile& f) { writeResultsCsv(f, pass); });
  // Declared outside the `if` because both changes.csv and summary.md are made from it, which
  // keeps the two in agreement.
  std::vector<Change> changes;
  if (files.Against) {
    changes = changesOf(pass, *files.Against);
    ok &= writeFile(dir, "changes.csv", err,
                    [&](utils::AtomicFile& f) { writeChangesCsv(f, changes); });
  }
  ok &= writeFile(dir, "summary.md", err, [&](utils::AtomicFile& f) {
    f.Write(summaryText(pass, files.Against ? &changes : nullptr, kListed));
  });
  return ok;
}

// ---- the baseline ----

Result<Baseline> Baseline::Parse(std::string_view text, const std::string& name) {
  Result<Baseline> r;
  Baseline& b = r.Value;
  bool header = true;
  // The url and verdict columns are required. The reason is optional: SIZE_MAX marks it as absent
  // and fails the bounds test for each row.
  std::size_t urlAt = 0, verdictAt = 0, reasonAt = SIZE_MAX;
  MaybeError bad;
  MaybeError e = utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    if (header) {
      header = false;
      bool hasUrl = false, hasVerdict = false;
      for (std::size_t i = 0; i < f.size(); ++i) {
        // Columns are found by name, so their order is free and extra ones are ignored. If a name
        // is repeated, the first such column is used.
        if (f[i] == "url" && !hasUrl) urlAt = i, hasUrl = true;
        if (f[i] == "verdict" && !hasVerdict) verdictAt = i, hasVerdict = true;
        if (f[i] == "reason" && reasonAt == SIZE_MAX) reasonAt = i;
      }
      if (!hasUrl || !hasVerdict) {
        // The callback can only stop the reading by returning false, so the cause is kept in `bad`
        // and reported after ReadCsv returns.
        bad = Error(name + ": no results file of chanvet (its header lacks url or verdict)");
        return false;
      }
      return true;
    }
    // Rows that are too short or have no URL are passed over without an error; entries without a
    // URL leave such rows in a results file.
    if (urlAt >= f.size() || verdictAt >= f.size() || f[urlAt].empty()) return true;
    Row& row = b.rows_.emplace_back();
    row.Url = f[urlAt];
    row.Verdict = f[verdictAt];
    row.Online = row.Verdict == "online";
    if (reasonAt < f.size()) row.Reason = f[reasonAt];
    return true;
  });
  // A CSV error comes first, then a header that does not fit. If `header` is still true, not even
  // one row was read.
  if (e) {
    r.Err = Error(name + ": " + e->Message);
  } else if (bad) {
    r.Err = std::move(bad);
  } else if (header) {
    r.Err = Error(name + ": empty; a results.csv starts with its header");
  }
  // Must follow the last row added: growing rows_ would move the URL strings that the index views.
  if (!r.Err) b.index();
  return r;
}

void Baseline::index() {
  // The rows stay where they are from here on: the index holds views of
  // their URLs.
  index_.clear();
  index_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // try_emplace keeps the existing entry for a repeated URL, so it->second is the row that had
    // it first. With rows 2 and 5 alike, both get First 2.
    auto [it, fresh] = index_.try_emplace(rows_[i].Url, i);
    rows_[i].First = it->second;
    if (!fresh) {
      const Row& first = rows_[it->second];
      // Cursor::Find can return a repeated row directly, without the index, so that row must carry
      // the first one's verdict for both ways of finding it to agree.
      rows_[i].Online = first.Online;
      rows_[i].Verdict = first.Verdict;
      rows_[i].Reason = first.Reason;
    }
  }
}

Result<Baseline> Baseline::Load(const std::string& path) {
  // The baseline file is held to the default size limit of a playlist, whatever limit the run uses
  // for its playlists.
  auto [text, err] = utils::ReadFile(path, utils::kDefaultMaxPlaylistSize);
  if (err) return {Baseline{}, std::move(err)};
  return Parse(text, path);
}

// Gives the first row with this URL, or null. The pointer leads into rows_ and is good while the
// Baseline keeps them.
const Baseline::Row* Baseline::Find(std::string_view url) const {
  auto it = index_.find(url);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

const Baseline::Row* Baseline::Cursor::Find(std::string_view url) {
  // Tries the row after the last hit before the index, so a list in the baseline's order costs one
  // comparison per entry.
  if (next_ < b_.rows_.size() && b_.rows_[next_].Url == url) return &b_.rows_[next_++];
  auto it = b_.index_.find(url);
  // A miss leaves next_ alone. With a baseline of A, B, C and a list of A, X, B, the unknown X is
  // passed and B still matches at next_.
  if (it == b_.index_.end()) return nullptr;
  // After a jump the cursor goes on from the row behind the one found.
  next_ = it->second + 1;
  return &b_.rows_[it->second];
}

}  // namespace chanvet::checker
