/*
 * Lower-cases the text that rule patterns are matched against and supplies the options they are
 * compiled with. The patterns themselves are not lowered, so "News" finds nothing unless it
 * ignores case, as "(?i)News" does.
 */
#include "tagfile/matching.hpp"

#include <utf8proc.h>

#include "utils/text.hpp"

namespace chanvet::tagfile::matching {

void LowerInto(std::string_view s, std::string& out) {
  out.clear();
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    out.assign(s);
    for (char& c : out) c = utils::AsciiLower(c);
    return;
  }
  // Only a hint: each malformed byte grows to the three bytes of U+FFFD.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const utils::utf8::Rune r = utils::utf8::Decode(s, i);
    auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp));
    utils::utf8::Append(out, static_cast<char32_t>(lower));
    i += r.len;
  }
}

std::string Lower(std::string_view s) {
  std::string out;
  LowerInto(s, out);
  return out;
}

RE2::Options PatternOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace chanvet::tagfile::matching
