// The .env reader on any text. What it reads, written out again as
// single-quoted statements (which take their text verbatim), reads back to
// the same variables; and each value, as an environment variable, reads as
// the number that from_chars makes of it (or as the default).
#include <charconv>
#include <cstdlib>
#include <map>
#include <string>

#include "check.hpp"
#include "config/config_internal.hpp"

namespace {

// readEnvInteger's rule: an optional sign, decimal digits, within int64.
std::uint64_t referenceInteger(std::string_view s, std::uint64_t def) {
  if (s.starts_with('+') && !s.starts_with("+-")) s.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return def;
  return static_cast<std::uint64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using chanvet::config::detail::parseDotEnv;
  const auto vars = parseDotEnv(fuzz::asText(data, size));
  if (!vars) return 0;

  std::map<std::string, std::string> expected;
  std::string text;
  for (const auto& [key, value] : *vars) {
    // A single-quoted value cannot hold its quote nor end in a backslash, and
    // the reader drops the CR of every CRLF.
    if (value.find('\'') != std::string::npos || value.ends_with('\\') ||
        value.find("\r\n") != std::string::npos)
      continue;
    expected.emplace(key, value);
    // "export " first, so that a key beginning with that word keeps it
    text += "export " + key + "='" + value + "'\n";
  }
  const auto back = parseDotEnv(text);
  FUZZ_CHECK(back && *back == expected);

  constexpr const char* kName = "CHANVET_FUZZ_VALUE";
  int n = 0;
  for (const auto& [key, value] : *vars) {
    if (++n > 4) break;
    const std::string v = value.c_str();  // what the environment can hold
    ::setenv(kName, v.c_str(), 1);
    FUZZ_CHECK(chanvet::config::detail::readEnvInteger(kName, 7) == referenceInteger(v, 7));
    FUZZ_CHECK(chanvet::config::detail::readEnv(kName, "") == v);
  }
  return 0;
}
