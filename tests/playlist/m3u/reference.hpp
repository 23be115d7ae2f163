// Plain reference versions of the parser's matching, built on RE2, for the
// tests to compare the hand-coded scanners with.
#pragma once

#include <re2/re2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace m3utest {

// (?U) makes the repeats lazy, so a value ends at the next quote: a="1" b="2" gives 1 for a, not
// everything up to the last quote.
inline const char* const kAttrPattern = "(?U)([a-z-]+)=\"(.*)\"";
// The leftmost comma with at least one character after it wins, and the capture runs to the end of
// the line, later commas included.
inline const char* const kTitlePattern = "['\"]?\\s*,\\s*(.+)";

// With latin1 each byte is one character, so bytes that are not valid UTF-8 still match ".";
// otherwise RE2 reads pattern and text as UTF-8.
inline RE2::Options optionsFor(bool latin1) {
  RE2::Options o;
  if (latin1) o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// Strict UTF-8 decoding: returns false on any malformed, overlong, surrogate
// or out-of-range sequence.
inline bool decodeUtf8(const std::string& s, std::vector<std::pair<char32_t, std::size_t>>* out) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
      // anything from 0xF5 up lies beyond U+10FFFF.
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Characters decoded before a malformed one stay in out, so its content counts only when the
    // result is true.
    if (out) out->push_back({cp, len});
    i += len;
  }
  return true;
}

inline bool validUtf8(const std::string& s) { return decodeUtf8(s, nullptr); }

// Wider than the trimming of whole lines: form feed and the no-break space count here too.
inline bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Trim of Unicode white space, written independently of the parser: the
// text is cut into characters (a byte that starts no valid sequence is one
// character that is not white space), then white characters are dropped from
// both ends.
inline std::string trimUnicode(const std::string& s) {
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
  std::vector<bool> white;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t best = 1;
    bool ws = false;
    // Tries longer pieces until one decodes as a single character. C2 A0 fails at length 1 and
    // gives U+00A0 at length 2; a lone A0 never decodes and stays as a byte that is not white.
    for (std::size_t len = 1; len <= 4 && i + len <= s.size(); ++len) {
      std::vector<std::pair<char32_t, std::size_t>> cps;
      if (decodeUtf8(s.substr(i, len), &cps) && cps.size() == 1) {
        best = len;
        ws = isUnicodeSpace(cps[0].first);
        break;
      }
    }
    chars.push_back({i, best});
    white.push_back(ws);
    i += best;
  }
  std::size_t b = 0, e = chars.size();
  while (b < e && white[b]) ++b;
  while (e > b && white[e - 1]) --e;
  // Covers empty and all-white input, for which the offsets below would have no last character to
  // use.
  if (b == e) return "";
  return s.substr(chars[b].first, chars[e - 1].first + chars[e - 1].second - chars[b].first);
}

inline std::map<std::string, std::string> re2Attributes(const std::string& line, bool latin1) {
  RE2 re(kAttrPattern, optionsFor(latin1));
  EXPECT_TRUE(re.ok());
  std::map<std::string, std::string> out;
  re2::StringPiece in(line);
  // FindAndConsume moves the view past each match, so the loop ends when no pair is left, and a
  // repeated name keeps its last value.
  std::string name, value;
  while (RE2::FindAndConsume(&in, re, &name, &value)) out[name] = value;
  return out;
}

inline std::string re2Title(const std::string& line, bool latin1) {
  RE2 re(kTitlePattern, optionsFor(latin1));
  EXPECT_TRUE(re.ok());
  std::string cap;
  // The result may be empty, for example when only a form feed follows the comma. Choosing a
  // placeholder is left to the caller.
  if (RE2::PartialMatch(line, re, &cap)) return trimUnicode(cap);
  std::size_t k = line.find_last_of(",\"'");
  if (k == std::string::npos || k + 1 == line.size()) return line;
  std::string rest = trimUnicode(line.substr(k + 1));
  // Text after the last comma or quote that is only white space counts as missing, and the whole
  // line becomes the title.
  return rest.empty() ? line : rest;
}

inline std::string show(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      o.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      o += buf;
    }
  }
  return o;
}

}  // namespace m3utest
