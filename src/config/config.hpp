// Cache settings from the environment, after merging in an optional .env file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace chanvet::config {

struct CacheConfig {
  bool IsEnabled = false;
  std::string Host;
  std::uint64_t Port = 0;
  std::string Username;
  std::string Password;
  std::uint64_t Db = 0;
  std::uint64_t Ttl = 0;
  bool IsActive = false;  // set by the cache's Init when the server answered
};

struct Config {
  bool DebugMode = false;
  CacheConfig Cache;
};

// Loads ./.env (silently skipped when missing or malformed), then reads the
// CACHE_ variables.
Config Init();

std::string readEnv(const std::string& key, const std::string& defaultValue);
bool readEnvBoolean(const std::string& name, bool defaultValue);
std::uint64_t readEnvInteger(const std::string& name, std::uint64_t defaultValue);

// Parses .env text; std::nullopt when it is malformed. Keys map to values,
// the last statement for a key winning.
std::optional<std::map<std::string, std::string>> parseDotEnv(std::string_view text);
// Reads the file at `path` and sets each of its keys that the environment
// lacks. Returns false (and changes nothing) when the file is missing,
// unreadable or malformed.
bool loadDotEnv(const std::string& path);

}  // namespace chanvet::config
