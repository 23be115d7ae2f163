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

// Builds the document; lookups by name go through hash indexes so that a file
// with very many sections or keys is still read in linear time.
class Builder {
 public:
  Builder() { select(std::string(kDefaultSection)); }

  void select(std::string name) {
    auto [it, added] = sectionIndex_.try_emplace(name, doc_.Sections.size());
    if (added) {
      doc_.Sections.push_back(Section{std::move(name), {}});
      keyIndex_.emplace_back();
    }
    current_ = it->second;
  }

  void set(std::string key, std::string value) {
    auto& keys = doc_.Sections[current_].Keys;
    auto [it, added] = keyIndex_[current_].try_emplace(key, keys.size());
    if (added)
      keys.emplace_back(std::move(key), std::move(value));
    else
      keys[it->second].second = std::move(value);
  }

  Document take() { return std::move(doc_); }

 private:
  Document doc_;
  std::unordered_map<std::string, std::size_t> sectionIndex_;
  std::vector<std::unordered_map<std::string, std::size_t>> keyIndex_;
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
  if (delim == std::string_view::npos) return {{}, withLine("key-value delimiter not found: ", line)};
  if (delim == 0) return {{}, withLine("empty key name: ", line)};
  return {{TrimUnicodeSpace(line.substr(0, delim)), delim + 1}, std::nullopt};
}

// True when `v` begins and ends with `q` and holds no other `q`.
bool hasSurroundedQuote(std::string_view v, char q) {
  return v.size() >= 2 && v.front() == q && v.back() == q && v.find(q, 1) == v.size() - 1;
}

// A quoted value that the first line did not close. `first` is the value text
// of that line from the opening quote on; `val` holds what follows the quote.
Result<std::string> readMultilines(LineReader& in, std::string_view first,
                                                  std::string val, std::string_view valQuote) {
  for (;;) {
    std::string_view next = in.next();
    std::size_t pos = next.rfind(valQuote);
    if (pos != std::string_view::npos) {
      val.append(next.substr(0, pos));
      return {std::move(val), std::nullopt};
    }
    val.append(next);
    if (in.eof())
      return {std::string(), Error("missing closing key quote from " + quote(first) + " to " +
                                   quote(next))};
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
