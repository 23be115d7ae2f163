/*
 * Turns raw bytes into a single-line literal with its invisible characters made readable. quote
 * takes one decoded character at a time off the front of its view, and isPrintable decides whether
 * it is copied or escaped. appendHex writes the fixed-width digits of the numeric escapes.
 */
#include "inifile/quote.hpp"

#include <cstdint>

#include "utils/text.hpp"

namespace chanvet::inifile::detail {
namespace {

using u8 = unsigned char;

u8 at(std::string_view s, std::size_t i) { return static_cast<u8>(s[i]); }

// Characters shown verbatim inside quotes: letters, marks, numbers,
// punctuation, symbols and the ASCII blank. The rest (controls, format
// characters, separators, private use, non-characters and the unassigned
// planes) are escaped.
bool isPrintable(char32_t r) {
  // ASCII is settled here, DEL (0x7F) excluded, so the table below can start at 0x80.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range hidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
      {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  // The mask drops the lowest bit and the plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const auto& h : hidden)
    if (r >= h.lo && r <= h.hi) return false;
  return true;
}

constexpr char hex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t v, int digits) {
  // Highest digit first, zero-padded: for 4 digits the shifts are 12, 8, 4, 0, so 0xAD gives 00ad.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const utils::utf8::Rune r = utils::utf8::Decode(s, 0);
    if (!r.valid) {
      out += "\\x";
      appendHex(out, at(s, 0), 2);
    } else if (r.cp == '"' || r.cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.cp));
    } else if (isPrintable(r.cp)) {
      out.append(s.substr(0, r.len));
    } else {
      switch (r.cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Controls without a short form, such as 0x1B, which becomes \x1b.
          if (r.cp < 0x20 || r.cp == 0x7F) {
            out += "\\x";
            appendHex(out, r.cp, 2);
          } else if (r.cp < 0x10000) {
            out += "\\u";
            appendHex(out, r.cp, 4);
          } else {
            out += "\\U";
            appendHex(out, r.cp, 8);
          }
      }
    }
    // Progress relies on Decode giving a length of at least 1, also for an invalid byte. The \x
    // branch writes one byte, so a longer step there would lose input.
    s.remove_prefix(r.len);
  }
  out.push_back('"');
  return out;
}

}  // namespace chanvet::inifile::detail
