/*
 * Builds the text in one left-to-right pass: literal stretches are copied, string arguments
 * appended directly, and each numeric conversion is cut out and handed to snprintf with its value.
 * Arguments are consumed in order without a bounds check, so the format must already have passed
 * Check against the same argument types.
 */
#include "logger/format.hpp"

#include <sys/types.h>

#include <cstdio>

namespace chanvet::logger::detail {
namespace {

// Appends what snprintf makes of `piece` (a single conversion, NUL-terminated)
// and `value`.
template <class T>
void appendPrintf(std::string& out, const char* piece, T value) {
  char buf[128];
  // The conversion was checked against the argument when compiling.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buf, sizeof buf, piece, value);
  if (n < 0) return;
  const auto len = static_cast<std::size_t>(n);
  // snprintf returns the full length without the NUL, so 127 fits in buf while 128 means the text
  // was cut.
  if (len < sizeof buf) {
    out.append(buf, len);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + len);
  // The size len + 1 lets the closing NUL land on the string's own terminator.
  std::snprintf(out.data() + at, len + 1, piece, value);
#pragma GCC diagnostic pop
}

template <class Signed, class Unsigned>
void appendInteger(std::string& out, const char* piece, char letter, unsigned long long bits) {
  // The same bits serve both readings: an int -1 prints as -1 with %d and as ffffffff with %x.
  if (letter == 'd' || letter == 'i')
    appendPrintf(out, piece, static_cast<Signed>(bits));
  else
    appendPrintf(out, piece, static_cast<Unsigned>(bits));
}

}  // namespace

std::string Format(std::string_view fmt, const Arg* args) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    const std::size_t pct = fmt.find('%', i);
    out.append(fmt.substr(i, pct == std::string_view::npos ? std::string_view::npos : pct - i));
    if (pct == std::string_view::npos) break;
    const Conversion s = ParseConversion(fmt, pct);
    // A conversion that is not understood has end 0, which would send the scan back to the start;
    // Check rules that out.
    i = s.end;
    if (s.letter == '%') {
      out.push_back('%');
      continue;
    }
    const Arg& a = args[next++];
    if (s.letter == 's') {
      out.append(a.text);
      continue;
    }
    // One byte more than the longest accepted conversion, for the NUL.
    char piece[kMaxConversion + 1];
    const std::size_t len = s.end - pct;
    fmt.copy(piece, len, pct);
    piece[len] = '\0';
    switch (s.letter) {
      case 'c': appendPrintf(out, piece, static_cast<int>(a.bits)); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': appendPrintf(out, piece, a.f); break;
      default:
        switch (s.length) {
          case Length::None:
          case Length::hh:
          // snprintf does the narrowing for hh and h itself: 300 with %hhu prints 44.
          case Length::h: appendInteger<int, unsigned>(out, piece, s.letter, a.bits); break;
          case Length::l: appendInteger<long, unsigned long>(out, piece, s.letter, a.bits); break;
          case Length::ll:
            appendInteger<long long, unsigned long long>(out, piece, s.letter, a.bits);
            break;
          case Length::z: appendInteger<ssize_t, std::size_t>(out, piece, s.letter, a.bits); break;
          case Length::j:
            appendInteger<std::intmax_t, std::uintmax_t>(out, piece, s.letter, a.bits);
            break;
          case Length::t:
            appendInteger<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>(out, piece,
                                                                                s.letter, a.bits);
            break;
        }
    }
  }
  return out;
}

}  // namespace chanvet::logger::detail
