/*
 * Lower-cases UTF-8 text and supplies RE2 options. Pure ASCII is mapped byte by byte; other text
 * passes one code point at a time through DecodeRune, utf8proc and AppendRune. DecodeRune moves
 * the caller's index forward by at least one byte on every path, which is what ends that loop.
 */
#include "tagfile/text.hpp"

#include <utf8proc.h>

namespace chanvet::tagfile::text {

// Needs i < s.size(). A malformed sequence consumes one byte only, and decoding resumes at the
// next: E2 82 41 gives two replacements, then 'A'.
char32_t DecodeRune(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) {
    ++i;
    return c0;
  }
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    r = c0 & 0x0F;
    // A smaller second byte would be an overlong form of a code point that fits two bytes.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    return kReplacement;
  }
  if (i + n > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char c = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 89 gives 0x03, then 0xC9.
    r = (r << 6) | (c & 0x3F);
  }
  i += n;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

void LowerInto(std::string_view s, std::string& out) {
  // `s` must not view `out`, whose content is lost here.
  out.clear();
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return;
  }
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = DecodeRune(s, i);
    auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(r));
    AppendRune(out, static_cast<char32_t>(lower));
  }
}

std::string Lower(std::string_view s) {
  std::string out;
  LowerInto(s, out);
  return out;
}

RE2::Options PatternOptions() {
  RE2::Options o;
  // RE2 then stays silent about a bad pattern, so callers must check ok().
  o.set_log_errors(false);
  return o;
}

}  // namespace chanvet::tagfile::text
