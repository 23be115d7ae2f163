// The baseline reader (an earlier run's results.csv) on any text: every URL
// of a data row is found (in the form chanvet writes, bytes that are no
// UTF-8 as U+FFFD), under the verdict and reason of its first row; a
// cursor walking the rows in order finds what the index finds; and a file
// written back with the CSV writer reads back to the same records and the
// same baseline.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check.hpp"
#include "report/baseline.hpp"
#include "utils/csv.hpp"

namespace {

using chanvet::report::Baseline;

struct Record {
  std::vector<std::string> Fields;
};

// The records of `text` as the CSV reader gives them; false when it refuses it.
bool records(std::string_view text, std::vector<Record>& out) {
  return !chanvet::utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    out.push_back({f});
    return true;
  });
}

// A URL as the baseline holds it.
std::string written(std::string_view url) {
  std::string out;
  chanvet::utils::AppendValidUtf8(out, url);
  return out;
}

std::size_t column(const Record& header, std::string_view name) {
  for (std::size_t i = 0; i < header.Fields.size(); ++i)
    if (header.Fields[i] == name) return i;
  return SIZE_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  auto [b, err] = Baseline::Parse(text, "fuzz.csv");

  std::vector<Record> recs;
  const bool readable = records(text, recs);
  if (err) {
    FUZZ_CHECK(!err->Message.empty());
    return 0;
  }
  // the baseline reads what the CSV reader reads
  FUZZ_CHECK(readable && !recs.empty());
  const std::size_t urlAt = column(recs[0], "url");
  const std::size_t verdictAt = column(recs[0], "verdict");
  const std::size_t reasonAt = column(recs[0], "reason");
  FUZZ_CHECK(urlAt != SIZE_MAX && verdictAt != SIZE_MAX);

  std::unordered_map<std::string, const Record*> first;
  std::size_t rows = 0;
  Baseline::Cursor cursor(b);
  for (std::size_t r = 1; r < recs.size(); ++r) {
    const auto& f = recs[r].Fields;
    if (urlAt >= f.size() || verdictAt >= f.size() || f[urlAt].empty()) continue;
    ++rows;
    const std::string url = written(f[urlAt]);
    const Record*& was = first.try_emplace(url, &recs[r]).first->second;
    const auto& ff = was->Fields;
    const auto row = b.Find(url);
    FUZZ_CHECK(row && row->Url == url);
    FUZZ_CHECK(row->Verdict == ff[verdictAt]);
    FUZZ_CHECK(row->Online == (ff[verdictAt] == "online"));
    FUZZ_CHECK(row->Reason == (reasonAt < ff.size() ? ff[reasonAt] : std::string()));
    const auto walked = cursor.Find(url);
    FUZZ_CHECK(walked && walked->Url == row->Url && walked->Verdict == row->Verdict &&
               walked->First == row->First);
  }
  FUZZ_CHECK(b.Rows() == rows);
  FUZZ_CHECK(b.Size() == first.size());

  // Written back (only texts the writer keeps as they are: it makes bytes
  // that are not UTF-8 into U+FFFD), the file reads the same.
  for (const auto& rec : recs)
    for (const auto& field : rec.Fields)
      if (!fuzz::validUtf8(field)) return 0;
  std::string again;
  for (const auto& rec : recs) {
    std::vector<std::string_view> fields(rec.Fields.begin(), rec.Fields.end());
    chanvet::utils::AppendCsvRecord(again, fields);
  }
  std::vector<Record> recs2;
  FUZZ_CHECK(records(again, recs2));
  // A record of one empty field is written as an empty line, which the reader
  // may take for no record at all; compare the others.
  auto meaningful = [](const std::vector<Record>& v) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : v)
      if (!(r.Fields.size() == 1 && r.Fields[0].empty())) out.push_back(r.Fields);
    return out;
  };
  FUZZ_CHECK(meaningful(recs) == meaningful(recs2));
  auto [b2, err2] = Baseline::Parse(again, "again.csv");
  if (recs[0].Fields.size() == 1 && recs[0].Fields[0].empty()) return 0;
  FUZZ_CHECK(!err2 && b2.Rows() == b.Rows() && b2.Size() == b.Size());
  for (const auto& [url, rec] : first) {
    const auto x = b.Find(url);
    const auto y = b2.Find(url);
    FUZZ_CHECK(x && y && x->Verdict == y->Verdict && x->Reason == y->Reason);
  }
  return 0;
}
