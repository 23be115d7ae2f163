#include "cmd/values.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <limits>
#include <utility>

#include "utils/csv.hpp"
#include "utils/text.hpp"

namespace chanvet::cmd {

std::optional<bool> ParseBool(std::string_view s) { return utils::ParseBool(s); }

std::optional<std::uint64_t> ParseUint(std::string_view s) {
  unsigned base = 10;
  std::string_view digits = s;
  // A lone "0" skips this branch and stays decimal; as octal it would lose its only digit and be
  // refused below.
  if (s.size() >= 2 && s[0] == '0') {
    char p = utils::AsciiLower(s[1]);
    if (p == 'x')
      base = 16, digits = s.substr(2);
    else if (p == 'o')
      base = 8, digits = s.substr(2);
    else if (p == 'b')
      base = 2, digits = s.substr(2);
    else
      base = 8, digits = s.substr(1);  // leading 0: octal, "0_7" included
  }
  if (digits.empty()) return std::nullopt;
  // Underscores only between two digits; a leading-0 octal's 0 counts as one.
  bool prevDigit = (base == 8 && digits.data() == s.data() + 1);
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c == '_') {
      // Refuses a leading, doubled or trailing underscore: "1__0" fails at the second one because
      // the first cleared prevDigit, and "0x_1" because a prefix is no digit.
      if (!prevDigit || i + 1 == digits.size()) return std::nullopt;
      prevDigit = false;
      continue;
    }
    // No base goes above 16, so a hex digit's value is enough.
    int d = utils::HexValue(c);
    if (d < 0 || d >= static_cast<int>(base)) return std::nullopt;
    // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10 with
    // value 1844674407370955161, digit 5 gives that same number as the bound and passes as 2^64 -
    // 1, while digit 6 lowers the bound by one and is refused.
    if (value > (kMax - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
    prevDigit = true;
  }
  return value;
}

std::optional<double> ParsePercent(std::string_view s) {
  if (s.ends_with('%')) s.remove_suffix(1);
  const std::size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  auto digits = [](std::string_view d) {
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digits(whole) || !digits(frac) || (whole.empty() && frac.empty())) return std::nullopt;
  if (dot != std::string_view::npos && frac.empty()) return std::nullopt;  // "5."
  // The whole part first, so that a long run of digits is refused early.
  double whole100 = 0;
  for (char c : whole) {
    whole100 = whole100 * 10 + (c - '0');
    if (whole100 > 100) return std::nullopt;
  }
  // The nearest double to the decimal, as the shown share is (report/gates.hpp):
  // a threshold of two decimals compares exactly with it.
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > 100) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> ParseCsvRecord(std::string_view s) {
  auto [fields, err] = utils::ReadCsvRecord(s);
  if (err) return std::nullopt;
  return std::move(fields);
}

// Keeps one row of the distance table: before pass i, row[j] is the distance from the first i - 1
// characters of a to the first j of b. "chek" against "check" gives 1, one insertion.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, because the next column needs the previous row's value as its
      // diagonal.
      std::size_t up = row[j];
      std::size_t cost = utils::AsciiLower(a[i - 1]) == utils::AsciiLower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out.push_back('"');
  return out;
}

std::string_view CharacterAt(std::string_view s, std::size_t at) {
  return s.substr(at, std::max<std::size_t>(utils::utf8::SequenceLength(s, at), 1));
}

}  // namespace chanvet::cmd
