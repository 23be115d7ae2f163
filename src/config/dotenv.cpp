// The .env reader: KEY=value statements merged into the process environment,
// the environment always winning.
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_internal.hpp"
#include "utils/text.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace chanvet::config::detail {
namespace {

using Vars = std::map<std::string, std::string>;

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool isRefChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// What references may copy into the values of one file, all together, beyond
// the size of the file itself. Without a bound a few dozen short lines, each
// doubling a value, would fill the memory; such a file counts as malformed.
constexpr std::size_t kMaxReferencedBytes = std::size_t{1} << 20;

// $NAME and ${NAME}, NAME being the longest run of [A-Z0-9_], replaced by the
// value an earlier statement of the same file gave it (empty when none). A
// backslash right before "$" is dropped and what follows is kept as written.
// `room` is what references may still copy; nothing when they need more.
std::optional<std::string> expandVariables(std::string_view v, const Vars& vars,
                                           std::size_t& room) {
  std::string out;
  out.reserve(v.size());
  std::size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (c == '\\' && i + 1 < v.size() && v[i + 1] == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    if (c != '$') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool braced = false;
    if (j < v.size() && v[j] == '{') {
      braced = true;
      ++j;
    }
    const std::size_t nameStart = j;
    while (j < v.size() && isRefChar(v[j])) ++j;
    const std::size_t nameLen = j - nameStart;
    if (nameLen == 0 || (braced && (j >= v.size() || v[j] != '}'))) {
      // not a reference: the "$" stays as it is
      out.push_back('$');
      ++i;
      continue;
    }
    if (braced) ++j;  // the closing brace
    auto it = vars.find(std::string(v.substr(nameStart, nameLen)));
    if (it != vars.end()) {
      if (it->second.size() > room) return std::nullopt;
      room -= it->second.size();
      out.append(it->second);
    }
    i = j;
  }
  return out;
}

// The two escape scans of a double-quoted value.
std::string expandEscapes(std::string_view v) {
  std::string first;
  first.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[i + 1];
      if (n == 'n') {
        first.push_back('\n');
      } else if (n == 'r') {
        first.push_back('\r');
      } else {
        first.push_back('\\');
        first.push_back(n);
      }
      ++i;
    } else {
      first.push_back(v[i]);
    }
  }
  std::string second;
  second.reserve(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] == '\\' && i + 1 < first.size() && first[i + 1] != '$') {
      second.push_back(first[i + 1]);
      ++i;
    } else {
      second.push_back(first[i]);
    }
  }
  return second;
}

enum class Step { Ok, End, Malformed };

// Reads the key of the statement at src[pos]; on Ok, pos is just past the
// separator. The separator is looked for first: a statement without one is a
// last statement without separator or line break (End), unless a line break
// follows (Malformed). The key is the text before it without the blanks
// around it; anything else in it but key characters, a blank inside it
// included, makes the file malformed.
Step readKey(std::string_view src, std::size_t& pos, std::string& key) {
  constexpr std::string_view exportWord = "export";
  if (src.substr(pos, exportWord.size()) == exportWord && pos + exportWord.size() < src.size() &&
      utils::IsSpaceTab(src[pos + exportWord.size()])) {
    pos += exportWord.size();
    while (pos < src.size() && utils::IsSpaceTab(src[pos])) ++pos;
  }
  const std::size_t sep = src.find_first_of("=:", pos);
  if (sep == std::string_view::npos) {
    const bool lineBreak = src.find_first_of("\n\r", pos) != std::string_view::npos;
    return lineBreak ? Step::Malformed : Step::End;
  }
  const std::string_view name = utils::TrimSpaceTab(src.substr(pos, sep - pos));
  for (const char c : name)
    if (!isKeyChar(c)) return Step::Malformed;
  key.assign(name);
  pos = sep + 1;
  return Step::Ok;
}

// Reads the value that starts at src[pos] (blanks after the separator
// already skipped); pos ends where the next statement may begin.
Step readValue(std::string_view src, std::size_t& pos, const Vars& vars, std::size_t& room,
               std::string& value) {
  if (pos < src.size() && (src[pos] == '\'' || src[pos] == '"')) {
    const char quote = src[pos];
    for (std::size_t i = pos + 1; i < src.size(); ++i) {
      if (src[i] != quote || src[i - 1] == '\\') continue;
      std::string_view inner = src.substr(pos, i - pos);
      while (!inner.empty() && inner.front() == quote) inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == quote) inner.remove_suffix(1);
      if (quote == '"') {
        auto expanded = expandVariables(expandEscapes(inner), vars, room);
        if (!expanded) return Step::Malformed;
        value = std::move(*expanded);
      } else {
        value.assign(inner);
      }
      pos = i + 1;
      return Step::Ok;
    }
    return Step::Malformed;  // no closing quote
  }
  std::size_t eol = pos;
  while (eol < src.size() && !isLineEnd(src[eol])) ++eol;
  std::string_view line = src.substr(pos, eol - pos);
  // The comment starts at the last "#" that follows a blank; a "#" opening the
  // value belongs to it.
  for (std::size_t i = line.size(); i-- > 1;) {
    if (line[i] == '#' && utils::IsSpaceTab(line[i - 1])) {
      line = line.substr(0, i);
      break;
    }
  }
  auto expanded = expandVariables(utils::TrimSpaceTab(line), vars, room);
  if (!expanded) return Step::Malformed;
  value = std::move(*expanded);
  pos = eol;
  return Step::Ok;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseDotEnv(std::string_view text) {
  std::string src;
  src.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    src.push_back(text[i]);
  }
  const std::string_view s(src);

  Vars vars;
  std::size_t room = text.size() + kMaxReferencedBytes;
  std::size_t pos = 0;
  for (;;) {
    // skip white space and comment lines up to the next statement
    while (pos < s.size()) {
      if (isWhite(s[pos])) {
        ++pos;
      } else if (s[pos] == '#') {
        while (pos < s.size() && s[pos] != '\n') ++pos;
      } else {
        break;
      }
    }
    if (pos >= s.size()) break;

    std::string key;
    const Step k = readKey(s, pos, key);
    if (k == Step::Malformed) return std::nullopt;
    if (k == Step::End) break;

    while (pos < s.size() && utils::IsSpaceTab(s[pos])) ++pos;
    std::string value;
    if (readValue(s, pos, vars, room, value) == Step::Malformed) return std::nullopt;
    vars.insert_or_assign(std::move(key), std::move(value));
  }
  return vars;
}

bool loadDotEnv(const std::string& path) {
  // Missing, a directory, a read error, or too big to hold: all the same here.
  std::optional<Vars> vars;
  try {
    const auto [text, err] = utils::ReadFile(path, utils::kMaxDotEnvSize);
    if (err) return false;
    vars = parseDotEnv(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!vars) return false;
  for (const auto& [key, value] : *vars) {
    // The environment wins, also over a variable that is present but empty;
    // keys the environment cannot hold (the empty one) are passed over.
    if (key.empty()) continue;
    (void)setenv(key.c_str(), value.c_str(), 0);
  }
  return true;
}

}  // namespace chanvet::config::detail
