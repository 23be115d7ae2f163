// results.csv: a row per entry, with the stream facts' columns after --deep.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/writers.hpp"
#include "utils/csv.hpp"

namespace chanvet::report::detail {
namespace {

using playlist::Entry;
using playlist::EntryKind;

constexpr std::string_view kResultsHeader =
    "playlist,line,title,group,url,verdict,reason,status,content_type,ms,duplicate_of\r\n";
// With --deep, after the first eleven.
constexpr std::string_view kStreamColumns =
    ",kind,variants,resolution,bandwidth,codecs,frame_rate,mislabelled";
// With -k, last: what else is known of the entry (tls-insecure: its
// certificate failed verification and was accepted).
constexpr std::string_view kFactsColumn = ",facts";

// A number in decimal, without an allocation.
void appendNumber(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// A frame rate as it is usually written: 25, 29.97, 59.94.
void appendRate(std::string& out, double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", rate);
  std::string_view v(buf);
  while (v.back() == '0') v.remove_suffix(1);
  if (v.back() == '.') v.remove_suffix(1);
  out.append(v);
}

// The stream facts' cells of a row, each with its leading comma; empty
// where unknown. Whether the title is mislabelled is known only with the
// stream's resolution.
void appendStreamCells(std::string& row, const EntryOutcome& o) {
  const checker::StreamFacts* f = o.Stream();
  if (f == nullptr) {
    row.append(",,,,,,,");
    return;
  }
  row.push_back(',');
  row.append(f->Kind);
  row.push_back(',');
  if (f->Variants > 0) appendNumber(row, static_cast<std::int64_t>(f->Variants));
  row.push_back(',');
  const bool resolution = f->Width > 0 && f->Height > 0;
  if (resolution) {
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
  if (resolution) row.append(o.Mislabelled ? "true" : "false");
}

}  // namespace

void WriteResultsCsv(utils::AtomicFile& f, const PassOutcomes& pass) {
  if (pass.Deep || pass.Insecure) {
    std::string header(kResultsHeader.substr(0, kResultsHeader.size() - 2));
    if (pass.Deep) header.append(kStreamColumns);
    if (pass.Insecure) header.append(kFactsColumn);
    header.append("\r\n");
    f.Write(header);
  } else {
    f.Write(kResultsHeader);
  }
  // Rows are made in the file's buffer itself.
  std::string& row = f.Buffer();
  std::string scratch;
  std::string label;
  for (const PlaylistOutcomes& p : pass.Playlists) {
    if (!p.Read()) continue;
    label.clear();
    utils::AppendCsvField(label, p.Label);
    const auto& entries = p.Entries();
    for (std::size_t i = 0; i < p.Outcomes.size(); ++i) {
      const Entry& e = entries[i];
      const EntryOutcome& o = p.Outcomes[i];
      row.append(label);
      row.push_back(',');
      appendNumber(row, e.Line);
      row.push_back(',');
      utils::AppendCsvField(row, p.Text(e.Title));
      row.push_back(',');
      utils::AppendCsvField(row, p.Text(e.Group));
      row.push_back(',');
      utils::AppendCsvField(row, ShownUrl(p.Text(e.Url), scratch));
      row.push_back(',');
      row.append(o.Word()).push_back(',');
      row.append(ReasonName(o.Why)).push_back(',');
      if (o.Answered()) appendNumber(row, o.Ch->Status);
      row.push_back(',');
      if (o.Answered()) utils::AppendCsvField(row, o.Ch->ContentType);
      row.push_back(',');
      if (o.Fact && o.Fact->Ms >= 0) appendNumber(row, o.Fact->Ms);
      row.push_back(',');
      if (e.Kind == EntryKind::Repeat) appendNumber(row, e.RepeatOf);
      if (pass.Deep) appendStreamCells(row, o);
      if (pass.Insecure) row.append(o.TlsInsecure() ? ",tls-insecure" : ",");
      row.append("\r\n");
      f.Flushed();
    }
  }
}

}  // namespace chanvet::report::detail
