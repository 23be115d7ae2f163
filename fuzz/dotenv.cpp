// The .env reader on any text. What it reads, written out again as
// single-quoted statements (which take their text verbatim), reads back to
// the same variables.
#include <map>
#include <string>

#include "check.hpp"
#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using chanvet::config::parseDotEnv;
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
  return 0;
}
