// Text helpers of the tag rules: UTF-8 decoding that treats every byte of a
// malformed sequence as U+FFFD, Unicode lower-casing and the regexp options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace chanvet::tagfile::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `s[i]` and advances `i`. A byte that does not
// start a well-formed sequence (overlong forms, surrogates, values above
// U+10FFFF and cut-off sequences included) gives U+FFFD and advances by one.
char32_t DecodeRune(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of `r`.
void AppendRune(std::string& out, char32_t r);

// `s` lower-cased code point by code point with the simple Unicode mapping;
// malformed bytes become U+FFFD. ASCII-only text takes a fast path.
std::string Lower(std::string_view s);

// Lower(s) into `out` (reusing its storage).
void LowerInto(std::string_view s, std::string& out);

// The options every rule pattern is compiled with: RE2's defaults, except that
// a pattern that does not compile is not reported on standard error.
RE2::Options PatternOptions();

}  // namespace chanvet::tagfile::text
