// Value syntax of options: booleans, unsigned literals and CSV records as the
// command line spells them, the edit distance behind command suggestions, and
// the quoting that messages and help put around a value, and the character
// a message names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::cmd {

// "1", "t", "T", "TRUE", "true", "True" and the false forms; nothing else.
std::optional<bool> ParseBool(std::string_view s);
// An unsigned 64-bit literal: decimal, 0x/0o/0b prefixes (either case) or a
// leading 0 for octal, single underscores between digits.
std::optional<std::uint64_t> ParseUint(std::string_view s);
// A percentage: decimal digits with an optional fraction ("92", "92.5",
// ".5"), an optional "%" after them, from 0 to 100.
std::optional<double> ParsePercent(std::string_view s);
// One RFC 4180 record. An empty text is a record of no fields. Returns
// nothing for a quote inside an unquoted field or a badly closed quoted field.
std::optional<std::vector<std::string>> ParseCsvRecord(std::string_view s);

// Case-insensitive (ASCII) Levenshtein distance.
std::size_t EditDistance(std::string_view a, std::string_view b);

// `s` between double quotes, nothing escaped: "\"a.m3u\"".
std::string Quoted(std::string_view s);

// The character that starts at s[at]: its whole UTF-8 sequence when one that
// is well-formed starts there, otherwise the single byte.
std::string_view CharacterAt(std::string_view s, std::size_t at);

}  // namespace chanvet::cmd
