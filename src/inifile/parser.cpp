// The INI reader of the playlist registry.
//
// Grammar, line by line (lines end at LF; leading white space is dropped first):
//   empty line, or "#..." / ";..."   ignored
//   "[name]..."                      section; name = text up to the last "]"
//   key "=" value  |  key ":" value  key line; the first "=" or ":" splits it
// Keys may be quoted with ", """ or `. Values may be quoted with """ or ` (and
// then run verbatim, over several lines if need be, up to the last quote of
// the line that closes them); unquoted values may continue on the next line
// after a trailing backslash, lose an inline comment from the first "#" or ";",
// and lose one pair of surrounding ' or " quotes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inifile/inifile.hpp"
#include "inifile/quote.hpp"
#include "utils/text.hpp"

namespace chanvet::inifile {
namespace {

using detail::quote;
using utils::TrimUnicodeSpace;
using utils::TrimUnicodeSpaceLeft;

constexpr std::string_view kDefaultSection = "DEFAULT";

// Hands out the text line by line, each line with its LF (the last one may
// lack it). Once the text is used up, every further line is empty.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : lines_(text) {}

  std::string_view next() {
    std::string_view line;
    if (!lines_.Next(line)) return {};
    // The LF follows the line in the text.
    return lines_.Done() ? line : std::string_view(line.data(), line.size() + 1);
  }
  bool eof() const { return lines_.Done(); }

 private:
  utils::LineSplitter lines_;
};

// Positions of the names held by a vector, found by name: open addressing
// over the positions alone, so no name is stored twice. `nameAt(pos)` gives
// the name at a position.
class NameIndex {
 public:
  template <class NameAt>
  std::size_t find(std::string_view name, const NameAt& nameAt) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      const std::size_t slot = slots_[i];
      if (slot == 0) return kNone;
      if (nameAt(slot - 1) == name) return slot - 1;
    }
  }

  // Adds `pos`, whose name the index does not hold yet.
  template <class NameAt>
  void add(std::size_t pos, const NameAt& nameAt) {
    if ((used_ + 1) * 2 > slots_.size()) grow(nameAt);
    place(pos, nameAt(pos));
    ++used_;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

 private:
  static std::size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  void place(std::size_t pos, std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(name) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = pos + 1;
  }

  template <class NameAt>
  void grow(const NameAt& nameAt) {
    std::vector<std::size_t> old(slots_.empty() ? 16 : slots_.size() * 2, 0);
    old.swap(slots_);
    for (std::size_t slot : old)
      if (slot != 0) place(slot - 1, nameAt(slot - 1));
  }

  std::vector<std::size_t> slots_;  // 0: empty; otherwise the position + 1
  std::size_t used_ = 0;
};

// Builds the document; sections are found by name through an index, and the
// keys of a section by a scan while they are few, through an index of their
// own once they are many, so that a file with very many sections or keys is
// still read in linear time and the indexes stay small beside the document.
class Builder {
 public:
  Builder() { select(std::string(kDefaultSection)); }

  void select(std::string name) {
    auto& sections = doc_.Sections;
    const auto nameAt = [&](std::size_t i) -> std::string_view { return sections[i].Name; };
    std::size_t at = sectionIndex_.find(name, nameAt);
    if (at == NameIndex::kNone) {
      at = sections.size();
      sections.push_back(Section{std::move(name), {}});
      sectionIndex_.add(at, nameAt);
    }
    current_ = at;
  }

  void set(std::string key, std::string value) {
    auto& keys = doc_.Sections[current_].Keys;
    const auto nameAt = [&](std::size_t i) -> std::string_view { return keys[i].first; };
    std::size_t at = NameIndex::kNone;
    auto indexed = keyIndex_.find(current_);
    if (indexed != keyIndex_.end()) {
      at = indexed->second.find(key, nameAt);
    } else {
      for (std::size_t i = 0; i < keys.size() && at == NameIndex::kNone; ++i)
        if (keys[i].first == key) at = i;
    }
    if (at != NameIndex::kNone) {
      keys[at].second = std::move(value);
      return;
    }
    keys.emplace_back(std::move(key), std::move(value));
    if (indexed != keyIndex_.end()) {
      indexed->second.add(keys.size() - 1, nameAt);
    } else if (keys.size() == kScannedKeys) {
      NameIndex& index = keyIndex_[current_];
      for (std::size_t i = 0; i < keys.size(); ++i) index.add(i, nameAt);
    }
  }

  Document take() { return std::move(doc_); }

 private:
  // keys of a section that are looked for by a scan
  static constexpr std::size_t kScannedKeys = 16;

  Document doc_;
  NameIndex sectionIndex_;
  // the sections with kScannedKeys keys or more
  std::unordered_map<std::size_t, NameIndex> keyIndex_;
  std::size_t current_ = 0;
};

struct KeyName {
  std::string_view name;
  std::size_t valueOffset = 0;  // first byte after the delimiter
};

Error withLine(std::string_view what, std::string_view line) {
  std::string msg(what);
  msg.append(line);
  return Error(std::move(msg));
}

// `line` is not empty and has no leading white space.
Result<KeyName> readKeyName(std::string_view line) {
  constexpr std::string_view delimiters = "=:";
  std::string_view keyQuote;
  if (line[0] == '"')
    keyQuote = line.size() > 6 && line.substr(0, 3) == R"(""")" ? R"(""")" : R"(")";
  else if (line[0] == '`')
    keyQuote = "`";

  if (!keyQuote.empty()) {
    std::size_t start = keyQuote.size();
    std::size_t close = line.find(keyQuote, start);
    if (close == std::string_view::npos) return {{}, withLine("missing closing key quote: ", line)};
    std::size_t delim = line.find_first_of(delimiters, close + start);
    if (delim == std::string_view::npos)
      return {{}, withLine("key-value delimiter not found: ", line)};
    return {{TrimUnicodeSpace(line.substr(start, close - start)), delim + 1}, std::nullopt};
  }

  std::size_t delim = line.find_first_of(delimiters);
  if (delim == std::string_view::npos)
    return {{}, withLine("key-value delimiter not found: ", line)};
  if (delim == 0) return {{}, withLine("empty key name: ", line)};
  return {{TrimUnicodeSpace(line.substr(0, delim)), delim + 1}, std::nullopt};
}

// True when `v` begins and ends with `q` and holds no other `q`.
bool hasSurroundedQuote(std::string_view v, char q) {
  return v.size() >= 2 && v.front() == q && v.back() == q && v.find(q, 1) == v.size() - 1;
}

// A quoted value that the first line did not close. `first` is the value text
// of that line from the opening quote on; `val` holds what follows the quote.
Result<std::string> readMultilines(LineReader& in, std::string_view first, std::string val,
                                   std::string_view valQuote) {
  for (;;) {
    std::string_view next = in.next();
    std::size_t pos = next.rfind(valQuote);
    if (pos != std::string_view::npos) {
      val.append(next.substr(0, pos));
      return {std::move(val), std::nullopt};
    }
    val.append(next);
    if (in.eof())
      return {std::string(),
              Error("missing closing key quote from " + quote(first) + " to " + quote(next))};
  }
}

// An unquoted value ending in a backslash: `val` (backslash dropped) takes the
// following lines, each trimmed, while the joined value ends in a backslash.
std::string readContinuationLines(LineReader& in, std::string val) {
  for (;;) {
    std::string_view next = TrimUnicodeSpace(in.next());
    if (next.empty()) break;
    val.append(next);
    if (val.back() != '\\') break;
    val.pop_back();
  }
  return val;
}

Result<std::string> readValue(LineReader& in, std::string_view raw) {
  std::string_view line = TrimUnicodeSpaceLeft(raw);
  if (line.empty()) return {std::string(), std::nullopt};

  std::string_view valQuote;
  if (line.size() > 3 && line.substr(0, 3) == R"(""")")
    valQuote = R"(""")";
  else if (line[0] == '`')
    valQuote = "`";

  if (!valQuote.empty()) {
    std::string_view rest = line.substr(valQuote.size());
    std::size_t pos = rest.rfind(valQuote);
    if (pos == std::string_view::npos) return readMultilines(in, line, std::string(rest), valQuote);
    return {std::string(rest.substr(0, pos)), std::nullopt};
  }

  // Not empty: the left trim above left a character that is not white space.
  line = TrimUnicodeSpace(line);
  if (line.back() == '\\')
    return {readContinuationLines(in, std::string(line.substr(0, line.size() - 1))), std::nullopt};

  std::size_t comment = line.find_first_of("#;");
  if (comment != std::string_view::npos) line = TrimUnicodeSpace(line.substr(0, comment));

  if (hasSurroundedQuote(line, '\'') || hasSurroundedQuote(line, '"'))
    line = line.substr(1, line.size() - 2);
  return {std::string(line), std::nullopt};
}

}  // namespace

Result<Document> ParseIni(std::string_view data) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  if (data.size() >= 2) {
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE))
      data.remove_prefix(2);
    else if (byte(0) == 0xEF && byte(1) == 0xBB && data.size() >= 3 && byte(2) == 0xBF)
      data.remove_prefix(3);
  }

  auto fail = [](Error e) { return Result<Document>{Document{}, std::move(e)}; };

  Builder doc;
  LineReader in(data);
  while (!in.eof()) {
    std::string_view line = TrimUnicodeSpaceLeft(in.next());
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;

    if (line[0] == '[') {
      std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) return fail(withLine("unclosed section: ", line));
      std::string_view name = line.substr(1, close - 1);
      if (name.empty()) return fail(Error("empty section name"));
      doc.select(std::string(name));
      continue;
    }

    auto [key, keyErr] = readKeyName(line);
    if (keyErr) return fail(std::move(*keyErr));
    auto [value, valueErr] = readValue(in, line.substr(key.valueOffset));
    if (valueErr) return fail(std::move(*valueErr));
    if (key.name.empty()) return fail(Error("error creating new key: empty key name"));
    doc.set(std::string(key.name), std::move(value));
  }
  return {doc.take(), std::nullopt};
}

}  // namespace chanvet::inifile
