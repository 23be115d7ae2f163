// changes.csv: the entries whose verdict changed since the baseline, and those
// new since.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "checker/reasons.hpp"
#include "report/writers.hpp"
#include "utils/csv.hpp"

namespace chanvet::report::detail {

using playlist::Entry;
using playlist::EntryKind;

namespace {

// An entry's URL in the form results.csv holds it, and so the baseline's
// rows: the password masked, bytes that are no UTF-8 as U+FFFD.
std::string_view fileUrl(std::string_view url, std::string& masked, std::string& valid) {
  const std::string_view shown = ShownUrl(url, masked);
  for (const char c : shown) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      valid.clear();
      utils::AppendValidUtf8(valid, shown);
      return valid;
    }
  }
  return shown;
}

// An entry of a deep check that only the deep check failed: its first answer
// was one the plain rule calls online (see Baseline::Row::DeepDecided).
bool deepDecided(const EntryOutcome& now) {
  return !now.Online() && now.Answered() && now.Fact->Why != checker::Reason::HttpStatus &&
         now.Fact->Why != checker::Reason::GeoBlocked;
}

}  // namespace

const char* ChangeWord(Change::Kind k) {
  switch (k) {
    case Change::Kind::Broken: return "broken";
    case Change::Kind::Recovered: return "recovered";
    case Change::Kind::New: break;
  }
  return "new";
}

std::vector<Change> ChangesOf(const PassOutcomes& pass, const Baseline& against) {
  std::vector<Change> out;
  // by the baseline's first row of the URL
  std::vector<bool> seen(against.Rows());
  // the URLs the baseline lacks, as the file shows them, once listed
  std::unordered_set<std::string> fresh;
  std::string scratch, valid;
  Baseline::Cursor cursor(against);
  // A check with --deep against one without (or the other way round): what
  // only the deep side's check failed is not compared, as the other side
  // would not have looked.
  const bool mixed = pass.Deep != against.Deep();
  ForEachEntry(pass, [&](const PlaylistOutcomes& p, const Entry& e, const EntryOutcome& now) {
    if (e.Kind != EntryKind::Channel && e.Kind != EntryKind::Repeat) return true;
    // what a stopped run did not check has not changed, nor is it new
    if (now.NotChecked()) return true;
    const std::string_view url = fileUrl(p.Text(e.Url), scratch, valid);
    const std::optional<Baseline::Row> was = cursor.Find(url);
    if (!was) {
      if (fresh.emplace(url).second)
        out.push_back(Change{Change::Kind::New, &p, &e, std::nullopt, &now});
      return true;
    }
    // an entry --exclude left out was not probed: nothing to compare
    if (now.Why == checker::Reason::Excluded) return true;
    if (was->Online == now.Online() || seen[was->First]) return true;
    // nor is an entry the baseline's run did not check
    if (was->Verdict == "not-checked") return true;
    if (mixed && (was->DeepDecided || (pass.Deep && deepDecided(now)))) return true;
    seen[was->First] = true;
    out.push_back(
        Change{was->Online ? Change::Kind::Broken : Change::Kind::Recovered, &p, &e, was, &now});
    return true;
  });
  return out;
}

void WriteChangesCsv(utils::AtomicFile& f, const std::vector<Change>& changes) {
  f.Write("change,playlist,line,title,url,verdict,reason,baseline_verdict,baseline_reason\r\n");
  std::string row;
  std::string scratch;
  for (const Change& c : changes) {
    row.assign(ChangeWord(c.What)).push_back(',');
    utils::AppendCsvField(row, c.P->Label);
    row.push_back(',');
    row.append(std::to_string(c.E->Line)).push_back(',');
    utils::AppendCsvField(row, c.P->Text(c.E->Title));
    row.push_back(',');
    utils::AppendCsvField(row, ShownUrl(c.P->Text(c.E->Url), scratch));
    row.push_back(',');
    row.append(c.Now->Word()).push_back(',');
    row.append(ReasonName(c.Now->Why)).push_back(',');
    if (c.Was) {
      utils::AppendCsvField(row, c.Was->Verdict);
      row.push_back(',');
      utils::AppendCsvField(row, c.Was->Reason);
    } else {
      row.push_back(',');
    }
    row.append("\r\n");
    f.Write(row);
  }
}

}  // namespace chanvet::report::detail
