// Building blocks of the M3U parser: the line reader, the attribute and title
// scanners and the per-line attribute collector. They work on views into the
// playlist content and copy nothing unless a line holds a byte order mark.
// Kept in a header so the parse benchmark can time the pieces on their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "playlist/attrmap.hpp"
#include "utils/text.hpp"

namespace chanvet::playlist::m3u {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Position of the first byte order mark at or after `from`, or npos. A
// memchr for its first byte is several times faster than memmem here.
inline std::size_t findBom(std::string_view s, std::size_t from) {
  const char* const end = s.data() + s.size();
  const char* p = s.data() + std::min(from, s.size());
  while (end - p >= 3) {
    p = static_cast<const char*>(std::memchr(p, '\xEF', static_cast<std::size_t>(end - p)));
    if (!p || end - p < 3) break;
    if (p[1] == '\xBB' && p[2] == '\xBF') return static_cast<std::size_t>(p - s.data());
    ++p;
  }
  return std::string_view::npos;
}

// Splits the content into lines trimmed of space, tab, CR and LF.
//
// The content is read as if every CRLF had been turned into LF and every byte
// order mark (EF BB BF) had then been removed, without doing either on the
// whole text: a CR right before an LF always ends up at the end of its line,
// where trimming drops it anyway, and a mark never spans an LF, so it is
// enough to cut marks out of the few lines that hold one (into a scratch
// buffer). Marks do not overlap, so removing every occurrence is one pass;
// what a removal joins (such as EF EF BB BF BB BF) is not looked at again.
// Lines end at LF only; an empty content is one empty line, and a final LF
// gives a final empty line.
class LineReader {
 public:
  explicit LineReader(std::string_view content)
      : content_(content), lines_(content), nextBom_(findBom(content, 0)) {}

  bool next(std::string_view& line) {
    std::string_view raw;
    if (!lines_.Next(raw)) return false;
    const std::size_t start = lines_.OffsetOf(raw);
    const std::size_t end = start + raw.size();
    if (nextBom_ < end) raw = stripBoms(start, end);
    line = utils::TrimSpaceTabCrLf(raw);
    return true;
  }

  // Where the next line starts in the content: right after the line break
  // of the last one handed out (the end of the content after the last line).
  std::size_t position() const { return lines_.Done() ? content_.size() : lines_.Position(); }

 private:
  std::string_view stripBoms(std::size_t start, std::size_t end) {
    scratch_.clear();
    std::size_t cur = start;
    while (nextBom_ < end) {
      scratch_.append(content_.data() + cur, nextBom_ - cur);
      cur = nextBom_ + kBom.size();
      nextBom_ = findBom(content_, cur);
    }
    scratch_.append(content_.data() + cur, end - cur);
    return scratch_;
  }

  std::string_view content_;
  utils::LineSplitter lines_;
  std::size_t nextBom_;
  std::string scratch_;
};

inline bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// Calls f(name, value) for every match of (?U)([a-z-]+)="(.*)" in `line`,
// left to right, each search resuming where the previous match ended.
//
// A match starts at the leftmost place from which it can succeed: the first
// `="` that has at least one name character right before it (after the resume
// point) and some `"` after it. The name is the whole run of name characters
// before that `="` back to the resume point; the lazy value ends at the next
// `"`. If the first such `="` has no closing quote, no later one has either
// (its own quote would close the first), so the scan ends there. Any byte but
// LF counts as a character, whether or not it is valid UTF-8.
template <class F>
void forEachAttribute(std::string_view line, F&& f) {
  const char* s = line.data();
  const std::size_t n = line.size();
  std::size_t pos = 0;   // where the current search began
  std::size_t from = 0;  // where to look for the next '='
  while (from < n) {
    const void* eq = std::memchr(s + from, '=', n - from);
    if (!eq) return;
    const std::size_t r = static_cast<std::size_t>(static_cast<const char*>(eq) - s);
    from = r + 1;
    if (r + 1 >= n || s[r + 1] != '"' || r == pos || !isNameChar(s[r - 1])) continue;
    std::size_t q = r - 1;
    while (q > pos && isNameChar(s[q - 1])) --q;
    const std::size_t v = r + 2;
    const void* close = v < n ? std::memchr(s + v, '"', n - v) : nullptr;
    if (!close) return;
    const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(close) - s);
    f(std::string_view(s + q, r - q), std::string_view(s + v, e - v));
    pos = from = e + 1;
  }
}

// Title of an "#EXTINF" line as a view into the line (empty when it trims to
// nothing). First the capture of ['"]?\s*,\s*(.+) with \s = [\t\n\f\r ]: the
// first comma decides; when it is not the last byte, \s* skips the ASCII
// blanks after it and .+ takes the rest, or, if only blanks follow, the last
// of them. Otherwise the text after the last comma or quote, or the whole line.
inline std::string_view titleOf(std::string_view line) {
  const std::size_t n = line.size();
  const std::size_t comma = line.find(',');
  if (comma != std::string_view::npos && comma + 1 < n) {
    auto reSpace = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    std::size_t i = comma + 1;
    while (i < n && reSpace(line[i])) ++i;
    if (i == n) i = n - 1;
    return utils::TrimUnicodeSpace(line.substr(i));
  }
  const std::size_t k = line.find_last_of(",\"'");
  if (k == std::string_view::npos || k + 1 == n) return line;
  std::string_view t = utils::TrimUnicodeSpace(line.substr(k + 1));
  return t.empty() ? line : t;
}

struct AttrPair {
  std::string_view name;
  std::string_view value;
};

// The attributes of one line with later names replacing earlier ones, in
// linear time however many pairs the line holds.
class AttrCollector {
 public:
  void clear() {
    pairs_.clear();
    if (indexed_) {
      index_.clear();
      indexed_ = false;
    }
  }

  void add(std::string_view name, std::string_view value) {
    if (!indexed_) {
      for (auto& p : pairs_)
        if (p.name == name) {
          p.value = value;
          return;
        }
      pairs_.push_back({name, value});
      if (pairs_.size() > kLinear) {
        index_.reserve(pairs_.size() * 2);
        for (std::uint32_t i = 0; i < pairs_.size(); ++i) index_.emplace(pairs_[i].name, i);
        indexed_ = true;
      }
      return;
    }
    auto [it, inserted] = index_.try_emplace(name, static_cast<std::uint32_t>(pairs_.size()));
    if (inserted)
      pairs_.push_back({name, value});
    else
      pairs_[it->second].value = value;
  }

  void collect(std::string_view line) {
    clear();
    forEachAttribute(line, [this](std::string_view n, std::string_view v) { add(n, v); });
  }

  std::optional<std::string_view> find(std::string_view name) const {
    if (indexed_) {
      auto it = index_.find(name);
      if (it == index_.end()) return std::nullopt;
      return pairs_[it->second].value;
    }
    for (const auto& p : pairs_)
      if (p.name == name) return p.value;
    return std::nullopt;
  }

  const std::vector<AttrPair>& pairs() const { return pairs_; }

  // Writes the pairs into `out` (replacing what it held), its text
  // allocated once and to fit.
  void fill(AttrMap& out) const { out.assignUnique(pairs_); }

 private:
  static constexpr std::size_t kLinear = 16;
  std::vector<AttrPair> pairs_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
  bool indexed_ = false;
};

}  // namespace chanvet::playlist::m3u
