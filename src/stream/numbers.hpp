// The number and blank forms the playlist and manifest readers share (their
// trim is utils::TrimSpaceTabCrLf, which drops the same four blanks).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace chanvet::stream::detail {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decimal digits only, the whole text, within int64.
inline std::optional<std::int64_t> ParseUnsigned(std::string_view s) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A plain decimal number ("25", "29.97"), finite and not negative.
inline std::optional<double> ParseDecimal(std::string_view s) {
  if (s.empty() || ((s[0] < '0' || s[0] > '9') && s[0] != '.')) return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// An int that fits, else nothing.
inline std::optional<int> ParseInt(std::string_view s) {
  auto v = ParseUnsigned(s);
  if (!v || *v > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace chanvet::stream::detail
