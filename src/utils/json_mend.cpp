#include "utils/json_mend.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "utils/text.hpp"

namespace chanvet::utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a "\uXXXX" escape at s[i], or -1.
int escapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = HexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// One number read by the JSON grammar from the start of `s` (which begins with
// "-" or a digit): the bytes it takes up to where it ends or fails, whether
// it is complete, and whether it has neither fraction nor exponent.
struct NumberScan {
  std::size_t len;
  bool complete;
  bool integer;
};

NumberScan scanNumber(std::string_view s) {
  const std::size_t n = s.size();
  auto digit = [&](std::size_t k) { return k < n && isDigit(s[k]); };
  std::size_t i = 0;
  if (s[i] == '-') ++i;
  bool ok = digit(i);
  if (ok && s[i] == '0')
    ++i;
  else
    while (digit(i)) ++i;
  bool integer = true;
  if (ok && i < n && s[i] == '.') {
    ++i;
    integer = false;
    ok = digit(i);
    while (digit(i)) ++i;
  }
  if (ok && i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    integer = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    ok = digit(i);
    while (digit(i)) ++i;
  }
  return {i, ok, integer};
}

bool isNumberChar(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The number that starts at s[i] under the policy: appends it, or its
// replacement, to `out` and returns the bytes taken.
std::size_t mendNumber(std::string_view s, std::size_t i, JsonNumbers numbers, std::string& out) {
  const std::string_view rest = s.substr(i);
  if (numbers == JsonNumbers::NonInt64AsHalf) {
    const NumberScan num = scanNumber(rest);
    const std::string_view token = rest.substr(0, num.len);
    bool replace = num.complete && !num.integer;
    if (num.complete && num.integer) {
      std::int64_t v;
      replace = std::from_chars(token.data(), token.data() + token.size(), v).ec != std::errc{};
    }
    out.append(replace ? std::string_view("0.5") : token);
    return num.len;
  }
  std::size_t end = 0;
  while (end < rest.size() && isNumberChar(rest[end])) ++end;
  const std::string_view run = rest.substr(0, end);
  const NumberScan num = scanNumber(run);
  out.append(num.complete && num.len == run.size() ? std::string_view("0") : run);
  return end;
}

}  // namespace

std::string MendJson(std::string_view in, JsonNumbers numbers) {
  std::string out;
  out.reserve(in.size() + in.size() / 8 + 16);
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      out.push_back(c);
      ++i;
      // Inside a string, up to its closing quote.
      while (i < in.size()) {
        const char d = in[i];
        if (d == '"') {
          out.push_back(d);
          ++i;
          break;
        }
        if (d == '\\') {
          const int v = escapeAt(in, i);
          if (v >= 0xD800 && v <= 0xDFFF) {
            const int low = v <= 0xDBFF ? escapeAt(in, i + 6) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              out.append(in.substr(i, 12));
              i += 12;
            } else {
              out.append("\\ufffd");
              i += 6;
            }
            continue;
          }
          // Any other escape, or a lone backslash at the end, as it stands.
          out.append(in.substr(i, 2));
          i += i + 1 < in.size() ? 2 : 1;
          continue;
        }
        if (static_cast<unsigned char>(d) < 0x80) {
          out.push_back(d);
          ++i;
          continue;
        }
        const utf8::Rune r = utf8::Decode(in, i);
        if (r.valid)
          out.append(in.substr(i, r.len));
        else
          out.append("\xEF\xBF\xBD");
        i += r.len;
      }
      continue;
    }
    if (c == '-' || isDigit(c)) {
      i += mendNumber(in, i, numbers, out);
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace chanvet::utils
