// Small text helpers shared by every module: ASCII case folding and compares,
// hex digits, the boolean spellings of the command line and the environment,
// UTF-8 decoding, the white-space sets the readers trim, and a line splitter.
// Depends on nothing.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace chanvet::utils {

constexpr char AsciiLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when ASCII letters are compared without case; other bytes as they are.
constexpr bool IEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

constexpr bool IStartsWith(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

// 0-9, a-f, A-F: the digit's value; -1 for any other byte.
constexpr int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The twelve spellings of a boolean: 1 t T TRUE true True and 0 f F FALSE
// false False. Anything else is no boolean.
constexpr std::optional<bool> ParseBool(std::string_view s) noexcept {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// UTF-8

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded sequence: its code point, the bytes it takes, and whether it is
// well formed.
struct Rune {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Bytes of the well-formed sequence that starts at s[pos] (pos < s.size()); 0
// when the byte there begins none: a stray continuation byte, C0, C1 and
// F5..FF, an overlong form (E0 before 80..9F, F0 before 80..8F), a surrogate
// (ED before A0..BF), a value above U+10FFFF (F4 before 90..BF) and a
// sequence cut off by the end of `s`.
constexpr std::size_t SequenceLength(std::string_view s, std::size_t pos) noexcept {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  const std::size_t avail = s.size() - pos;
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at(k) >= lo && at(k) <= hi;
  };
  if (b0 < 0xC2) return 0;
  if (b0 <= 0xDF) return avail >= 2 && cont(1) ? 2 : 0;
  if (b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return avail >= 3 && cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return avail >= 4 && cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The sequence that starts at s[pos] (pos < s.size()). A byte that does not
// begin a well-formed sequence (SequenceLength 0) decodes as U+FFFD of
// length 1, not valid.
constexpr Rune Decode(std::string_view s, std::size_t pos) noexcept {
  const std::size_t len = SequenceLength(s, pos);
  if (len == 0) return {kReplacement, 1, false};
  // The payload bits of the lead byte, by the length of the sequence.
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  const std::string_view seq = s.substr(pos, len);
  char32_t cp = static_cast<unsigned char>(seq[0]) & kLeadBits[len];
  for (std::size_t k = 1; k < seq.size(); ++k)
    cp = cp << 6 | (static_cast<unsigned char>(seq[k]) & 0x3Fu);
  return {cp, len, true};
}

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
inline void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace utf8

// ---------------------------------------------------------------------------
// White space. Each reader trims its own set; every trim is named after the
// set it removes.

// Unicode White_Space: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool IsUnicodeSpace(char32_t c) noexcept {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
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

// Bytes of the Unicode white-space character that `s` begins with; 0 when it
// begins with none. A byte that is not well-formed UTF-8 is never white space.
constexpr std::size_t UnicodeSpacePrefix(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const utf8::Rune r = utf8::Decode(s, 0);
  return r.valid && IsUnicodeSpace(r.cp) ? r.len : 0;
}

// Bytes of the Unicode white-space character that `s` ends with; 0 when it
// ends with none. The last character starts at the nearest byte before the end
// that is not a continuation byte (looking back at most four bytes); it counts
// only when it is well formed and reaches exactly to the end.
constexpr std::size_t UnicodeSpaceSuffix(std::string_view s) noexcept {
  const std::size_t n = s.size();
  if (n == 0) return 0;
  const auto last = static_cast<unsigned char>(s[n - 1]);
  if (last < 0x80) return IsUnicodeSpace(last) ? 1 : 0;
  std::size_t start = n - 1;
  const std::size_t limit = n >= 4 ? n - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const utf8::Rune r = utf8::Decode(s, start);
  return r.valid && start + r.len == n && IsUnicodeSpace(r.cp) ? r.len : 0;
}

constexpr std::string_view TrimUnicodeSpaceLeft(std::string_view s) noexcept {
  while (const std::size_t n = UnicodeSpacePrefix(s)) s.remove_prefix(n);
  return s;
}

constexpr std::string_view TrimUnicodeSpaceRight(std::string_view s) noexcept {
  while (const std::size_t n = UnicodeSpaceSuffix(s)) s.remove_suffix(n);
  return s;
}

constexpr std::string_view TrimUnicodeSpace(std::string_view s) noexcept {
  return TrimUnicodeSpaceRight(TrimUnicodeSpaceLeft(s));
}

// `s` without the bytes at either end for which `trimmed(byte)` holds.
template <class Pred>
constexpr std::string_view TrimBytesIf(std::string_view s, Pred trimmed) noexcept {
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  return s;
}

constexpr bool IsSpaceTab(char c) noexcept { return c == ' ' || c == '\t'; }

// Spaces (U+0020) only.
constexpr std::string_view TrimSpaces(std::string_view s) noexcept {
  return TrimBytesIf(s, [](char c) { return c == ' '; });
}

// Space and tab.
constexpr std::string_view TrimSpaceTab(std::string_view s) noexcept {
  return TrimBytesIf(s, IsSpaceTab);
}

// LF, tab and space.
constexpr std::string_view TrimLfTabSpace(std::string_view s) noexcept {
  return TrimBytesIf(s, [](char c) { return c == '\n' || c == '\t' || c == ' '; });
}

// Space, tab, CR and LF.
constexpr std::string_view TrimSpaceTabCrLf(std::string_view s) noexcept {
  return TrimBytesIf(s, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// ---------------------------------------------------------------------------
// Lines

// Hands out a text line by line: each line is a view into the text without its
// LF. Lines end at LF only; an empty text is one empty line, and a final LF
// gives a final empty line.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) noexcept : text_(text) {}

  // The next line into `line`; false once every line has been handed out.
  bool Next(std::string_view& line) noexcept {
    if (done_) return false;
    const std::size_t start = pos_;
    const std::size_t rest = text_.size() - start;
    const void* nl = rest ? std::memchr(text_.data() + start, '\n', rest) : nullptr;
    std::size_t end;
    if (nl) {
      end = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data());
      pos_ = end + 1;
    } else {
      end = text_.size();
      done_ = true;
    }
    line = text_.substr(start, end - start);
    return true;
  }

  // True once the last line, the one that has no LF, has been handed out.
  bool Done() const noexcept { return done_; }

  // Offset in the text where the next line starts.
  std::size_t Position() const noexcept { return pos_; }

  // Offset in the text of the first byte of `line`, a line handed out.
  std::size_t OffsetOf(std::string_view line) const noexcept {
    return static_cast<std::size_t>(line.data() - text_.data());
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

}  // namespace chanvet::utils
