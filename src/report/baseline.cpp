#include "report/baseline.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "checker/reasons.hpp"
#include "utils/csv.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace chanvet::report {

namespace {

// Distinct verdict and reason pairs held once for all their rows; past this
// many (no results file of chanvet has them) each further row keeps its own.
constexpr std::size_t kShared = 4096;

// An offline verdict of a deep check that a check without --deep would not
// give. The deep check follows only a first answer that the plain rule calls
// online, and the status is that first answer's: offline with a status is
// what it decided, but for http-status, the plain rule's own offline answer.
bool deepDecided(std::string_view verdict, std::string_view reason, std::string_view status) {
  return verdict == "offline" && !status.empty() &&
         reason != checker::ReasonName(checker::Reason::HttpStatus) &&
         reason != checker::ReasonName(checker::Reason::GeoBlocked) &&
         reason != checker::ReasonName(checker::Reason::GeoMarked);
}

}  // namespace

Result<Baseline> Baseline::Parse(std::string_view text, const std::string& name) {
  Result<Baseline> r;
  Baseline& b = r.Value;
  // the row numbers and offsets are 30 bits
  if (text.size() >= kDeepDecided) {
    r.Err = Error(name + ": too large for a baseline (2 GiB at most)");
    return r;
  }
  b.rows_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::unordered_map<std::string, std::uint32_t> shared;
  std::string key;
  bool header = true;
  std::size_t urlAt = 0, verdictAt = 0, reasonAt = SIZE_MAX, statusAt = SIZE_MAX;
  MaybeError bad;
  MaybeError e = utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    if (header) {
      header = false;
      bool hasUrl = false, hasVerdict = false;
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == "url" && !hasUrl) urlAt = i, hasUrl = true;
        if (f[i] == "verdict" && !hasVerdict) verdictAt = i, hasVerdict = true;
        if (f[i] == "reason" && reasonAt == SIZE_MAX) reasonAt = i;
        if (f[i] == "status" && statusAt == SIZE_MAX) statusAt = i;
        if (f[i] == "kind") b.deep_ = true;
      }
      if (!hasUrl || !hasVerdict) {
        bad = Error(name + ": no results file of chanvet (its header lacks url or verdict)");
        return false;
      }
      return true;
    }
    if (urlAt >= f.size() || verdictAt >= f.size() || f[urlAt].empty()) return true;
    Packed& row = b.rows_.emplace_back();
    row.Url = static_cast<std::uint32_t>(b.text_.size());
    // as chanvet writes the file: a row written by hand with bytes that are
    // no UTF-8 is read in the same form
    utils::AppendValidUtf8(b.text_, f[urlAt]);
    const std::string_view verdict = f[verdictAt];
    const std::string_view reason = reasonAt < f.size() ? std::string_view(f[reasonAt]) : "";
    key.assign(std::to_string(verdict.size())).push_back(':');
    key.append(verdict).append(reason);
    const std::string_view status = statusAt < f.size() ? std::string_view(f[statusAt]) : "";
    const std::uint32_t flags = b.deep_ && deepDecided(verdict, reason, status) ? kDeepDecided : 0;
    if (auto it = shared.find(key); it != shared.end()) {
      row.Words = it->second | flags;
      return true;
    }
    row.Words = static_cast<std::uint32_t>(b.words_.size()) | flags;
    b.words_.push_back(Words{static_cast<std::uint32_t>(b.wordsText_.size()),
                             static_cast<std::uint32_t>(verdict.size()),
                             static_cast<std::uint32_t>(reason.size())});
    b.wordsText_.append(verdict).append(reason);
    if (shared.size() < kShared) shared.emplace(key, row.Words & ~kFlags);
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

std::string_view Baseline::urlOf(std::size_t row) const {
  const std::size_t end = row + 1 < rows_.size() ? rows_[row + 1].Url : text_.size();
  return std::string_view(text_).substr(rows_[row].Url, end - rows_[row].Url);
}

Baseline::Row Baseline::rowAt(std::size_t row, std::size_t first) const {
  const Words& w = words_[rows_[row].Words & ~kFlags];
  const std::string_view words(wordsText_);
  Row out;
  out.Url = urlOf(row);
  out.Verdict = words.substr(w.At, w.VerdictSize);
  out.Reason = words.substr(w.At + w.VerdictSize, w.ReasonSize);
  out.Online = out.Verdict == "online";
  out.First = first;
  out.DeepDecided = (rows_[row].Words & kDeepDecided) != 0;
  return out;
}

void Baseline::index() {
  // at most two thirds of the slots taken
  std::size_t size = 16;
  while (size < rows_.size() + rows_.size() / 2) size <<= 1;
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  urls_ = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::string_view url = urlOf(i);
    for (std::size_t at = std::hash<std::string_view>{}(url)&mask;; at = (at + 1) & mask) {
      const std::uint32_t taken = slots_[at];
      if (taken == 0) {
        slots_[at] = static_cast<std::uint32_t>(i + 1);
        ++urls_;
        break;
      }
      if (urlOf(taken - 1) == url) {
        // a repeat carries the verdict of the first row of its URL
        rows_[i].Words =
            (rows_[taken - 1].Words & ~kFlags) | kRepeat | (rows_[taken - 1].Words & kDeepDecided);
        break;
      }
    }
  }
}

std::size_t Baseline::firstOf(std::string_view url) const {
  if (slots_.empty()) return rows_.size();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(url)&mask;; at = (at + 1) & mask) {
    const std::uint32_t taken = slots_[at];
    if (taken == 0) return rows_.size();
    if (urlOf(taken - 1) == url) return taken - 1;
  }
}

Result<Baseline> Baseline::Load(const std::string& path) {
  auto [text, err] = utils::ReadFile(path, utils::kDefaultMaxPlaylistSize);
  if (err) return {Baseline{}, std::move(err)};
  return Parse(text, path);
}

std::optional<Baseline::Row> Baseline::Find(std::string_view url) const {
  const std::size_t first = firstOf(url);
  if (first == rows_.size()) return std::nullopt;
  return rowAt(first, first);
}

std::optional<Baseline::Row> Baseline::Cursor::Find(std::string_view url) {
  if (next_ < b_.rows_.size() && b_.urlOf(next_) == url) {
    const std::size_t row = next_++;
    return b_.rowAt(row, (b_.rows_[row].Words & kRepeat) != 0 ? b_.firstOf(url) : row);
  }
  const std::size_t first = b_.firstOf(url);
  if (first == b_.rows_.size()) return std::nullopt;
  next_ = first + 1;
  return b_.rowAt(first, first);
}

}  // namespace chanvet::report
