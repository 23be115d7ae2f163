#include "inifile/text.hpp"

#include <cstdint>

namespace chanvet::inifile::text {
namespace {

using u8 = unsigned char;

u8 at(std::string_view s, std::size_t i) { return static_cast<u8>(s[i]); }

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// One UTF-8 sequence at the start of `s`: its code point and length. A byte
// that does not start a well-formed sequence decodes as U+FFFD of length 1.
struct Rune {
  char32_t r;
  std::size_t len;
  bool valid;
};

Rune decode(std::string_view s) {
  u8 b0 = at(s, 0);
  if (b0 < 0x80) return {b0, 1, true};
  auto cont = [&](std::size_t i, u8 lo = 0x80, u8 hi = 0xBF) {
    return i < s.size() && at(s, i) >= lo && at(s, i) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {char32_t((b0 & 0x1F) << 6 | (at(s, 1) & 0x3F)), 2, true};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    u8 lo = b0 == 0xE0 ? 0xA0 : 0x80;
    u8 hi = b0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2))
      return {char32_t((b0 & 0x0F) << 12 | (at(s, 1) & 0x3F) << 6 | (at(s, 2) & 0x3F)), 3, true};
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    u8 lo = b0 == 0xF0 ? 0x90 : 0x80;
    u8 hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {char32_t((b0 & 0x07) << 18 | (at(s, 1) & 0x3F) << 12 | (at(s, 2) & 0x3F) << 6 |
                       (at(s, 3) & 0x3F)),
              4, true};
  }
  return {0xFFFD, 1, false};
}

// Characters shown verbatim inside quotes: letters, marks, numbers,
// punctuation, symbols and the ASCII blank. The rest (controls, format
// characters, separators, private use, non-characters and the unassigned
// planes) are escaped.
bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range hidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const auto& h : hidden)
    if (r >= h.lo && r <= h.hi) return false;
  return true;
}

constexpr char hex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

}  // namespace

std::size_t leadingSpaceLen(std::string_view s) noexcept {
  if (s.empty()) return 0;
  Rune r = decode(s);
  return r.valid && isSpaceRune(r.r) ? r.len : 0;
}

std::size_t trailingSpaceLen(std::string_view s) noexcept {
  if (s.empty()) return 0;
  // The last character starts at the nearest byte before the end that is not
  // a continuation byte (looking back at most four bytes); it counts only when
  // it is well formed and reaches exactly to the end.
  std::size_t n = s.size();
  std::size_t start = n - 1;
  std::size_t limit = n >= 4 ? n - 4 : 0;
  while (start > limit && (at(s, start) & 0xC0) == 0x80) --start;
  Rune r = decode(s.substr(start));
  if (!r.valid || start + r.len != n) return 0;
  return isSpaceRune(r.r) ? r.len : 0;
}

std::string_view trimLeft(std::string_view s) noexcept {
  while (std::size_t n = leadingSpaceLen(s)) s.remove_prefix(n);
  return s;
}

std::string_view trimRight(std::string_view s) noexcept {
  while (std::size_t n = trailingSpaceLen(s)) s.remove_suffix(n);
  return s;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    Rune r = decode(s);
    if (!r.valid) {
      out += "\\x";
      appendHex(out, at(s, 0), 2);
    } else if (r.r == '"' || r.r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.r));
    } else if (isPrintable(r.r)) {
      out.append(s.substr(0, r.len));
    } else {
      switch (r.r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.r < 0x20 || r.r == 0x7F) {
            out += "\\x";
            appendHex(out, r.r, 2);
          } else if (r.r < 0x10000) {
            out += "\\u";
            appendHex(out, r.r, 4);
          } else {
            out += "\\U";
            appendHex(out, r.r, 8);
          }
      }
    }
    s.remove_prefix(r.len);
  }
  out.push_back('"');
  return out;
}

}  // namespace chanvet::inifile::text
