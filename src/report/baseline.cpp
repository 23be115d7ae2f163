#include "report/baseline.hpp"

#include <cstdint>
#include <utility>

#include "utils/csv.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace chanvet::report {

Result<Baseline> Baseline::Parse(std::string_view text, const std::string& name) {
  Result<Baseline> r;
  Baseline& b = r.Value;
  bool header = true;
  std::size_t urlAt = 0, verdictAt = 0, reasonAt = SIZE_MAX;
  MaybeError bad;
  MaybeError e = utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    if (header) {
      header = false;
      bool hasUrl = false, hasVerdict = false;
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == "url" && !hasUrl) urlAt = i, hasUrl = true;
        if (f[i] == "verdict" && !hasVerdict) verdictAt = i, hasVerdict = true;
        if (f[i] == "reason" && reasonAt == SIZE_MAX) reasonAt = i;
      }
      if (!hasUrl || !hasVerdict) {
        bad = Error(name + ": no results file of chanvet (its header lacks url or verdict)");
        return false;
      }
      return true;
    }
    if (urlAt >= f.size() || verdictAt >= f.size() || f[urlAt].empty()) return true;
    Row& row = b.rows_.emplace_back();
    // as chanvet writes the file: a row written by hand with bytes that are
    // no UTF-8 is read in the same form
    utils::AppendValidUtf8(row.Url, f[urlAt]);
    row.Verdict = f[verdictAt];
    row.Online = row.Verdict == "online";
    if (reasonAt < f.size()) row.Reason = f[reasonAt];
    return true;
  });
  if (e) {
    r.Err = Error(name + ": " + e->Message);
  } else if (bad) {
    r.Err = std::move(bad);
  } else if (header) {
    r.Err = Error(name + ": empty; a results.csv starts with its header");
  }
  if (!r.Err) b.index();
  return r;
}

void Baseline::index() {
  // The rows stay where they are from here on: the index holds views of
  // their URLs.
  index_.clear();
  index_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto [it, fresh] = index_.try_emplace(rows_[i].Url, i);
    rows_[i].First = it->second;
    if (!fresh) {
      const Row& first = rows_[it->second];
      rows_[i].Online = first.Online;
      rows_[i].Verdict = first.Verdict;
      rows_[i].Reason = first.Reason;
    }
  }
}

Result<Baseline> Baseline::Load(const std::string& path) {
  auto [text, err] = utils::ReadFile(path, utils::kDefaultMaxPlaylistSize);
  if (err) return {Baseline{}, std::move(err)};
  return Parse(text, path);
}

const Baseline::Row* Baseline::Find(std::string_view url) const {
  auto it = index_.find(url);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

const Baseline::Row* Baseline::Cursor::Find(std::string_view url) {
  if (next_ < b_.rows_.size() && b_.rows_[next_].Url == url) return &b_.rows_[next_++];
  auto it = b_.index_.find(url);
  if (it == b_.index_.end()) return nullptr;
  next_ = it->second + 1;
  return &b_.rows_[it->second];
}

}  // namespace chanvet::report
