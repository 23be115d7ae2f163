// The settings of the playlist claims: CACHE_CLAIMS, CACHE_CLAIMS_DB and
// CACHE_CLAIM_LEASE_MS, read like the other CACHE_ variables.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ClaimsSettings, ReadFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool claims;
    std::uint64_t claimsDb, leaseMs;
  };
  // Without variables the claims are off, in database 1 with a lease of 60000. That 1 is derived
  // from the cache's default database 0; with CACHE_DB=7 it becomes 8. Text that does not parse,
  // such as "x" or "1.5", falls back to the same default as an unset variable.
  const std::vector<Case> cases = {
      {{}, false, 1, 60000},
      {{{"CACHE_CLAIMS", "true"}}, true, 1, 60000},
      {{{"CACHE_CLAIMS", "T"}}, true, 1, 60000},
      {{{"CACHE_CLAIMS", "1"}}, true, 1, 60000},
      {{{"CACHE_CLAIMS", "yes"}}, false, 1, 60000},  // not one of the boolean spellings
      {{{"CACHE_CLAIMS", "FALSE"}}, false, 1, 60000},
      // the database after the cache's, 0 after 15
      {{{"CACHE_DB", "7"}}, false, 8, 60000},
      {{{"CACHE_DB", "15"}}, false, 0, 60000},
      {{{"CACHE_DB", "7"}, {"CACHE_CLAIMS_DB", "2"}}, false, 2, 60000},
      {{{"CACHE_CLAIMS_DB", "x"}}, false, 1, 60000},
      {{{"CACHE_CLAIM_LEASE_MS", "1500"}}, false, 1, 1500},
      {{{"CACHE_CLAIM_LEASE_MS", "1.5"}}, false, 1, 60000},
  };
  chanvet::testing::TempDir dir;
  // The working directory belongs to the whole process, so it is put back after the loop for the
  // tests that follow.
  const auto oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // no .env here
  for (const auto& c : cases) {
    chanvet::testing::ScopedEnv env;
    // Cleared before the case sets its own, or a value inherited from the shell would pass for a
    // default.
    for (const char* name : {"CACHE_CLAIMS", "CACHE_CLAIMS_DB", "CACHE_CLAIM_LEASE_MS", "CACHE_DB"})
      env.Unset(name);
    std::string shown;
    for (const auto& [k, v] : c.vars) {
      env.Set(k, v);
      shown += k + "=" + v + " ";
    }
    SCOPED_TRACE(shown);
    // Init reads the environment anew on each call, so one process can run all the cases.
    const auto cfg = chanvet::config::Init();
    EXPECT_EQ(cfg.Cache.Claims, c.claims);
    EXPECT_EQ(cfg.Cache.ClaimsDb, c.claimsDb);
    EXPECT_EQ(cfg.Cache.ClaimLeaseMs, c.leaseMs);
  }
  std::filesystem::current_path(oldCwd);
}

}  // namespace
