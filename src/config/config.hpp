// Cache settings from the environment, after merging in an optional .env file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chanvet::config {

// The claims' database when CACHE_CLAIMS_DB is not set: the one after the
// cache's own, `db` (0 after 15).
constexpr std::uint64_t DefaultClaimsDb(std::uint64_t db) { return (db + 1) % 16; }
// How long a claim lives unless renewed, when CACHE_CLAIM_LEASE_MS is not set.
inline constexpr std::uint64_t kDefaultClaimLeaseMs = 60000;
// The leases CACHE_CLAIM_LEASE_MS may set.
inline constexpr std::uint64_t kMinClaimLeaseMs = 100;
inline constexpr std::uint64_t kMaxClaimLeaseMs = 86'400'000;
// The largest database number CACHE_CLAIMS_DB may name (Redis counts them in
// an int).
inline constexpr std::uint64_t kMaxClaimsDb = 2'147'483'647;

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
  // the database the claims live in; by default the one after the default Db
  std::uint64_t ClaimsDb = DefaultClaimsDb(0);
  std::uint64_t ClaimLeaseMs = kDefaultClaimLeaseMs;  // how long a claim lives unless renewed
};

struct Config {
  bool DebugMode = false;
  CacheConfig Cache;
  // Settings that were set but could not be used, each a whole "Warning: ..."
  // line for standard error; the setting then has its default.
  std::vector<std::string> Warnings;
};

// Loads ./.env (silently skipped when missing or malformed), then reads the
// CACHE_ variables. With claims on, a CACHE_CLAIMS_DB or CACHE_CLAIM_LEASE_MS
// that is no number in its range gets a warning and the default.
Config Init();

}  // namespace chanvet::config
