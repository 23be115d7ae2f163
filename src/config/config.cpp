#include "config/config.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_internal.hpp"
#include "utils/text.hpp"

namespace chanvet::config {

using detail::loadDotEnv;
using detail::readEnv;
using detail::readEnvBoolean;
using detail::readEnvInteger;

Config Init() {
  // A missing, unreadable or malformed .env file is skipped without a word.
  (void)loadDotEnv(".env");

  Config cfg;
  cfg.DebugMode = false;
  cfg.Cache.IsEnabled = readEnvBoolean("CACHE_ENABLED", false);
  cfg.Cache.Host = readEnv("CACHE_HOST", "localhost");
  cfg.Cache.Port = readEnvInteger("CACHE_PORT", 6379);
  cfg.Cache.Username = readEnv("CACHE_USERNAME", "");
  cfg.Cache.Password = readEnv("CACHE_PASSWORD", "");
  cfg.Cache.Db = readEnvInteger("CACHE_DB", 0);
  cfg.Cache.Ttl = readEnvInteger("CACHE_TTL", 1800);
  cfg.Cache.IsActive = false;
  cfg.Cache.Claims = readEnvBoolean("CACHE_CLAIMS", false);
  if (!cfg.Cache.Claims) {
    // read as ever; nothing uses them with the claims off
    cfg.Cache.ClaimsDb = readEnvInteger("CACHE_CLAIMS_DB", DefaultClaimsDb(cfg.Cache.Db));
    cfg.Cache.ClaimLeaseMs = readEnvInteger("CACHE_CLAIM_LEASE_MS", kDefaultClaimLeaseMs);
    return cfg;
  }
  const std::uint64_t db = DefaultClaimsDb(cfg.Cache.Db);
  cfg.Cache.ClaimsDb =
      detail::readEnvInRange("CACHE_CLAIMS_DB", 0, kMaxClaimsDb, db, "a database number",
                             std::to_string(db) + " (the one after CACHE_DB)", cfg.Warnings);
  cfg.Cache.ClaimLeaseMs = detail::readEnvInRange(
      "CACHE_CLAIM_LEASE_MS", kMinClaimLeaseMs, kMaxClaimLeaseMs, kDefaultClaimLeaseMs,
      "a count of milliseconds", std::to_string(kDefaultClaimLeaseMs), cfg.Warnings);
  return cfg;
}

namespace detail {

std::string readEnv(const std::string& key, const std::string& defaultValue) {
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return defaultValue;
  return v;  // present, possibly empty: taken verbatim
}

bool readEnvBoolean(const std::string& name, bool defaultValue) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return defaultValue;
  return utils::ParseBool(v).value_or(defaultValue);
}

namespace {

// Optional sign, then one or more decimal digits, within the signed 64-bit
// range. Returns false for anything else.
bool parseInt64(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // Accumulate the magnitude as unsigned; the limit for a negative number is
  // one more than for a positive one.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t mag = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (mag > (limit - d) / 10) return false;
    mag = mag * 10 + d;
  }
  // Two's complement negation in unsigned arithmetic, then reinterpret.
  const std::uint64_t bits = negative ? (~mag + 1) : mag;
  out = static_cast<std::int64_t>(bits);
  return true;
}

}  // namespace

std::uint64_t readEnvInteger(const std::string& name, std::uint64_t defaultValue) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return defaultValue;
  std::int64_t n = 0;
  if (!parseInt64(v, n)) return defaultValue;
  return static_cast<std::uint64_t>(n);  // the bit pattern: "-1" gives 2^64 - 1
}

std::uint64_t readEnvInRange(const std::string& name, std::uint64_t min, std::uint64_t max,
                             std::uint64_t defaultValue, std::string_view what,
                             std::string_view shownDefault, std::vector<std::string>& warnings) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return defaultValue;
  std::int64_t n = 0;
  if (parseInt64(v, n) && n >= 0 && static_cast<std::uint64_t>(n) >= min &&
      static_cast<std::uint64_t>(n) <= max)
    return static_cast<std::uint64_t>(n);
  std::string text = "Warning: " + name + "=";
  // shown as text: a byte that is not printable ASCII as \xHH
  for (const char* c = v; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (b >= 0x20 && b < 0x7f) {
      text.push_back(*c);
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    text += "\\x";
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  text += " is not " + std::string(what) + " from " + std::to_string(min) + " to " +
          std::to_string(max) + ", using " + std::string(shownDefault) + "\n";
  warnings.push_back(std::move(text));
  return defaultValue;
}

}  // namespace detail

}  // namespace chanvet::config
