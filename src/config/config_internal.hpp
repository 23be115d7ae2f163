// The readers behind config::Init, exposed for their tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::config::detail {

// The variable's value, verbatim (present but empty is empty); the default
// when it is unset.
std::string readEnv(const std::string& key, const std::string& defaultValue);
// One of the twelve boolean spellings (utils::ParseBool); the default when
// the variable is unset or holds anything else.
bool readEnvBoolean(const std::string& name, bool defaultValue);
// A signed decimal within the 64-bit range, kept as its bit pattern; the
// default when the variable is unset or holds anything else.
std::uint64_t readEnvInteger(const std::string& name, std::uint64_t defaultValue);
// A decimal from `min` to `max`; the default when the variable is unset, and
// the default with a warning in `warnings` when it holds anything else
// (not a number, too large for 64 bits, out of the range). `what` names the
// value in the warning, `shownDefault` the default.
std::uint64_t readEnvInRange(const std::string& name, std::uint64_t min, std::uint64_t max,
                             std::uint64_t defaultValue, std::string_view what,
                             std::string_view shownDefault, std::vector<std::string>& warnings);

// Parses .env text; std::nullopt when it is malformed. Keys map to values,
// the last statement for a key winning.
std::optional<std::map<std::string, std::string>> parseDotEnv(std::string_view text);
// Reads the file at `path` and sets each of its keys that the environment
// lacks. Returns false (and changes nothing) when the file is missing,
// unreadable, malformed or too big to hold in memory.
bool loadDotEnv(const std::string& path);

}  // namespace chanvet::config::detail
