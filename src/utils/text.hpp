// Small text helpers shared by every module: ASCII case folding and compares,
// hex digits and the boolean spellings of the command line and the
// environment. Depends on nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace chanvet::utils {

constexpr char AsciiLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when ASCII letters are compared without case; other bytes as they are.
constexpr bool IEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

constexpr bool IStartsWith(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

// 0-9, a-f, A-F: the digit's value; -1 for any other byte.
constexpr int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The twelve spellings of a boolean: 1 t T TRUE true True and 0 f F FALSE
// false False. Anything else is no boolean.
constexpr std::optional<bool> ParseBool(std::string_view s) noexcept {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

}  // namespace chanvet::utils
