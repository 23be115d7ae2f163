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

// Sets environment variables row by row, calls config::Init() and compares the claims fields of
// the result with the row. Both tests share that loop: enter an empty directory, clear the
// variables, set the row's own, then read the configuration. The first leaves the claims switch to
// the rows and does not look at warnings; the second turns it on and compares the warnings as
// well. Environment and working directory belong to the whole process, so every set must come
// before Init() and the directory is put back at the end.
TEST(ClaimsSettings, ReadFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool claims;
    // Expected with claims off too: CACHE_DB=7 alone must still give database 8.
    std::uint64_t claimsDb, leaseMs;
  };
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
  const auto oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // no .env here
  for (const auto& c : cases) {
    chanvet::testing::ScopedEnv env;
    // CACHE_DB is cleared as well because the default database follows from it: an inherited 7
    // would make the empty row give 8, not 1.
    for (const char* name : {"CACHE_CLAIMS", "CACHE_CLAIMS_DB", "CACHE_CLAIM_LEASE_MS", "CACHE_DB"})
      env.Unset(name);
    std::string shown;
    for (const auto& [k, v] : c.vars) {
      env.Set(k, v);
      shown += k + "=" + v + " ";
    }
    SCOPED_TRACE(shown);
    const auto cfg = chanvet::config::Init();
    EXPECT_EQ(cfg.Cache.Claims, c.claims);
    EXPECT_EQ(cfg.Cache.ClaimsDb, c.claimsDb);
    EXPECT_EQ(cfg.Cache.ClaimLeaseMs, c.leaseMs);
  }
  // Reached even after a mismatch, since EXPECT_EQ records a failure without leaving the test; dir
  // is destroyed only after this.
  std::filesystem::current_path(oldCwd);
}

// With claims on, a setting that is no number in its range gets a warning
// (a whole line for standard error) and the documented default, never a
// silent fallback.
TEST(ClaimsSettings, BadValuesWarnAndTakeTheDefault) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::uint64_t claimsDb, leaseMs;
    // Compared as a whole list, so a missing, extra or reordered warning fails; when both settings
    // are bad, the database comes first.
    std::vector<std::string> warnings;
  };
  const std::string lease = "is not a count of milliseconds from 100 to 86400000, using 60000\n";
  // Stops before the number because the default depends on CACHE_DB: with 15 the text goes on with
  // 0, otherwise with 1.
  const std::string db = "is not a database number from 0 to 2147483647, using ";
  // Rows sit on both sides of the limits: a lease of 100 passes and 99 warns. A variable set to
  // empty text counts as bad, not as unset, and the control byte 0x1b must show up as the four
  // characters \x1b.
  const std::vector<Case> cases = {
      {{}, 1, 60000, {}},
      {{{"CACHE_CLAIM_LEASE_MS", "100"}}, 1, 100, {}},
      {{{"CACHE_CLAIM_LEASE_MS", "86400000"}}, 1, 86400000, {}},
      {{{"CACHE_CLAIMS_DB", "0"}}, 0, 60000, {}},
      {{{"CACHE_CLAIMS_DB", "2147483647"}}, 2147483647, 60000, {}},
      {{{"CACHE_CLAIM_LEASE_MS", "abc"}}, 1, 60000, {"Warning: CACHE_CLAIM_LEASE_MS=abc " + lease}},
      {{{"CACHE_CLAIM_LEASE_MS", "99"}}, 1, 60000, {"Warning: CACHE_CLAIM_LEASE_MS=99 " + lease}},
      {{{"CACHE_CLAIM_LEASE_MS", "86400001"}},
       1,
       60000,
       {"Warning: CACHE_CLAIM_LEASE_MS=86400001 " + lease}},
      {{{"CACHE_CLAIM_LEASE_MS", "99999999999999999999"}},
       1,
       60000,
       {"Warning: CACHE_CLAIM_LEASE_MS=99999999999999999999 " + lease}},
      {{{"CACHE_CLAIM_LEASE_MS", "-1"}}, 1, 60000, {"Warning: CACHE_CLAIM_LEASE_MS=-1 " + lease}},
      {{{"CACHE_CLAIM_LEASE_MS", ""}}, 1, 60000, {"Warning: CACHE_CLAIM_LEASE_MS= " + lease}},
      {{{"CACHE_CLAIMS_DB", "abc"}},
       1,
       60000,
       {"Warning: CACHE_CLAIMS_DB=abc " + db + "1 (the one after CACHE_DB)\n"}},
      {{{"CACHE_CLAIMS_DB", "-1"}, {"CACHE_DB", "15"}},
       0,
       60000,
       {"Warning: CACHE_CLAIMS_DB=-1 " + db + "0 (the one after CACHE_DB)\n"}},
      {{{"CACHE_CLAIMS_DB", "2147483648"}},
       1,
       60000,
       {"Warning: CACHE_CLAIMS_DB=2147483648 " + db + "1 (the one after CACHE_DB)\n"}},
      {{{"CACHE_CLAIMS_DB", "18446744073709551616"}, {"CACHE_CLAIM_LEASE_MS", "1e3\x1b"}},
       1,
       60000,
       {"Warning: CACHE_CLAIMS_DB=18446744073709551616 " + db + "1 (the one after CACHE_DB)\n",
        "Warning: CACHE_CLAIM_LEASE_MS=1e3\\x1b " + lease}},
  };
  chanvet::testing::TempDir dir;
  const auto oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // no .env here
  for (const auto& c : cases) {
    chanvet::testing::ScopedEnv env;
    for (const char* name : {"CACHE_CLAIMS_DB", "CACHE_CLAIM_LEASE_MS", "CACHE_DB"})
      env.Unset(name);
    // The loop above does not clear CACHE_CLAIMS; this overwrites any inherited value, and no row
    // changes it.
    env.Set("CACHE_CLAIMS", "1");
    std::string shown;
    for (const auto& [k, v] : c.vars) {
      env.Set(k, v);
      shown += k + "=" + v + " ";
    }
    SCOPED_TRACE(shown);
    const auto cfg = chanvet::config::Init();
    EXPECT_EQ(cfg.Cache.ClaimsDb, c.claimsDb);
    EXPECT_EQ(cfg.Cache.ClaimLeaseMs, c.leaseMs);
    EXPECT_EQ(cfg.Warnings, c.warnings);
  }
  std::filesystem::current_path(oldCwd);
}

}  // namespace
