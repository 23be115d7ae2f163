// How a rule's pattern meets a channel's text: Unicode lower-casing of the
// text (every byte of a malformed sequence becoming U+FFFD) and the regexp
// options of the patterns.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

namespace chanvet::tagfile::matching {

// `s` lower-cased code point by code point with the simple Unicode mapping;
// malformed bytes become U+FFFD. ASCII-only text takes a fast path.
std::string Lower(std::string_view s);

// Lower(s) into `out` (reusing its storage).
void LowerInto(std::string_view s, std::string& out);

// The options every rule pattern is compiled with: RE2's defaults, except that
// a pattern that does not compile is not reported on standard error.
RE2::Options PatternOptions();

}  // namespace chanvet::tagfile::matching
