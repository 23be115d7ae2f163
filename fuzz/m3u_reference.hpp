// The attribute and title rules of an "#EXT" line done literally with RE2, to
// compare the hand-written scanners with. Latin-1 mode: every byte but LF is
// one character, whether or not the text is UTF-8.
#pragma once

#include <re2/re2.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"

namespace fuzz::m3u {

inline RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

inline std::map<std::string, std::string> attributes(std::string_view line) {
  static const RE2 re("(?U)([a-z-]+)=\"(.*)\"", latin1());
  std::map<std::string, std::string> out;
  re2::StringPiece in(line.data(), line.size());
  std::string name, value;
  while (RE2::FindAndConsume(&in, re, &name, &value)) out[name] = value;
  return out;
}

// Unicode white space at the ends: the text cut into characters (a byte that
// starts no well-formed sequence is one character), white ones dropped.
inline std::string trimUnicode(std::string_view s) {
  auto isSpace = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
  std::vector<bool> white;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    char32_t cp = static_cast<unsigned char>(s[i]);
    bool ws = cp < 0x80 && isSpace(cp);
    for (std::size_t n = 2; n <= 4 && cp >= 0x80 && i + n <= s.size(); ++n) {
      if (!validUtf8(s.substr(i, n))) continue;
      cp = static_cast<unsigned char>(s[i]) & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      len = n;
      ws = isSpace(cp);
      break;
    }
    chars.push_back({i, len});
    white.push_back(ws);
    i += len;
  }
  std::size_t b = 0, e = chars.size();
  while (b < e && white[b]) ++b;
  while (e > b && white[e - 1]) --e;
  if (b == e) return "";
  return std::string(
      s.substr(chars[b].first, chars[e - 1].first + chars[e - 1].second - chars[b].first));
}

inline std::string title(std::string_view line) {
  static const RE2 re("['\"]?\\s*,\\s*(.+)", latin1());
  std::string cap;
  if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re, &cap))
    return trimUnicode(cap);
  const std::size_t k = line.find_last_of(",\"'");
  if (k == std::string_view::npos || k + 1 == line.size()) return std::string(line);
  std::string rest = trimUnicode(line.substr(k + 1));
  return rest.empty() ? std::string(line) : rest;
}

}  // namespace fuzz::m3u
