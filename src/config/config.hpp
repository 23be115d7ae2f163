// Cache settings from the environment, after merging in an optional .env file.
#pragma once

#include <cstdint>
#include <string>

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
  // Playlist claims, for several workers on one registry (cache/claims.hpp).
  bool Claims = false;
  std::uint64_t ClaimsDb = 1;          // the database the claims live in
  std::uint64_t ClaimLeaseMs = 60000;  // how long a claim lives unless renewed
};

struct Config {
  bool DebugMode = false;
  CacheConfig Cache;
};

// Loads ./.env (silently skipped when missing or malformed), then reads the
// CACHE_ variables. CACHE_CLAIMS_DB defaults to the database after CACHE_DB
// (0 after 15).
Config Init();

}  // namespace chanvet::config
