// The pre-pass that makes well-formed JSON acceptable to simdjson.
//
// simdjson refuses a few texts that are well-formed JSON: numbers beyond the
// range of double or of 64-bit integers, escapes of unpaired surrogates, and
// bytes inside strings that are not UTF-8. MendJson copies a text with those
// spots replaced: an unpaired surrogate escape becomes \ufffd, each byte in a
// string that does not begin a well-formed UTF-8 sequence becomes U+FFFD, and
// numbers are replaced as the reader's policy says. Everything else, real
// syntax errors included, is copied unchanged, so the parser still rejects
// what is not JSON.
#pragma once

#include <string>
#include <string_view>

namespace chanvet::utils {

enum class JsonNumbers {
  // Numbers as the JSON grammar reads them; those that are no 64-bit integer
  // (a fraction, an exponent, or an integer beyond the int64 range) become 0.5,
  // still a number but of the wrong kind for an integer field. For a reader
  // whose number fields are all integers.
  NonInt64AsHalf,
  // Each run of the bytes 0-9 + - . e E that starts with a digit or "-" and is
  // exactly one JSON number becomes 0. For a reader that uses no number value.
  AllAsZero,
};

std::string MendJson(std::string_view text, JsonNumbers numbers);

}  // namespace chanvet::utils
