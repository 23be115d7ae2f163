// online.m3u and failed.m3u: the entries' own lines, copied from the
// playlists' text. The lines the files add (the header, the comments, the
// end of a last line that had none) end as the playlist's own lines do, so a
// CRLF playlist gives CRLF files.
#include <string>
#include <string_view>

#include "report/writers.hpp"

namespace chanvet::report::detail {
namespace {

using checker::Reason;

// How the lines of a playlist end: as its first line does.
std::string_view lineEndOf(std::string_view content) {
  const std::size_t lf = content.find('\n');
  return lf != std::string_view::npos && lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";
}

// "#EXTM3U" with the header attributes of the first playlist read, ended as
// its lines are.
std::string m3uHeader(const PassOutcomes& pass) {
  std::string out = "#EXTM3U";
  std::string_view eol = "\n";
  for (const PlaylistOutcomes& p : pass.Playlists) {
    if (!p.Read()) continue;
    eol = lineEndOf(p.Checked->Pls->Content);
    if (const auto& attributes = p.Checked->Pls->Attributes) {
      for (const auto& [name, value] : *attributes) {
        out.push_back(' ');
        out.append(name);
        out.append("=\"");
        out.append(value);
        out.push_back('"');
      }
    }
    break;
  }
  out.append(eol);
  return out;
}

// Entries' lines as they stand, written in as few pieces as possible: the
// spans of entries that follow each other in the content go out as one.
class SpanWriter {
 public:
  SpanWriter(utils::AtomicFile& f, std::string_view text, std::string_view eol)
      : f_(f), text_(text), eol_(eol) {}
  ~SpanWriter() { flush(); }

  void add(std::size_t begin, std::size_t end) {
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
    // a last line without its line end gets the playlist's
    if (run.back() == '\r' && eol_.size() == 2)
      f_.Write("\n");
    else if (run.back() != '\n')
      f_.Write(eol_);
    begin_ = end_ = 0;
  }

 private:
  utils::AtomicFile& f_;
  std::string_view text_;
  std::string_view eol_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

void WriteM3u(utils::AtomicFile& f, const PassOutcomes& pass, bool online) {
  f.Write(m3uHeader(pass));
  std::string note;
  for (const PlaylistOutcomes& p : pass.Playlists) {
    if (!p.Read()) continue;
    const std::string_view eol = lineEndOf(p.Checked->Pls->Content);
    SpanWriter spans(f, p.Checked->Pls->Content, eol);
    const auto& entries = p.Entries();
    for (std::size_t i = 0; i < p.Outcomes.size(); ++i) {
      const EntryOutcome& o = p.Outcomes[i];
      if (o.Kept() != online) continue;
      if (!online) {
        // A comment line players skip: "# chanvet: offline http-status 404".
        spans.flush();
        note = "# chanvet: ";
        note.append(o.Word()).push_back(' ');
        note.append(ReasonName(o.Why));
        if (o.Why == Reason::HttpStatus || o.Why == Reason::GeoBlocked)
          note.append(" ").append(std::to_string(o.Ch->Status));
        note.append(eol);
        f.Write(note);
      }
      spans.add(entries[i].SpanBegin, entries[i].SpanEnd);
    }
  }
}

}  // namespace chanvet::report::detail
