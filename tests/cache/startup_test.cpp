// Start-up as the check command runs it: configuration (with .env), logger,
// cache, in a private working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "logger/logger.hpp"
#include "support/log_capture.hpp"
#include "support/redis.hpp"

namespace fs = std::filesystem;
namespace app = chanvet::app;
namespace logger = chanvet::logger;
using namespace chanvet::testing;

namespace {

// Runs `app::Init` in-process and checks what it leaves behind: the config flags, the `Cache` and
// `Claims` pointers and the captured log lines. All of these, like the environment and the working
// directory, are process-wide, so the fixture clears them before a test and puts the environment
// and directory back afterwards. A test sets its input first, through `.env` or `setenv`, and then
// calls `Init`. Tests against the shared servers are skipped when those are not configured, while
// the claims test starts a server of its own.
class CacheStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"CACHE_ENABLED", "CACHE_HOST", "CACHE_PORT", "CACHE_USERNAME", "CACHE_PASSWORD",
          "CACHE_DB", "CACHE_TTL", "CACHE_CLAIMS", "CACHE_CLAIMS_DB", "CACHE_CLAIM_LEASE_MS"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // `TearDown` knows whether to unset or to set it.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    app::Args = {};
    app::Config = {};
    app::Cache.reset();
    app::Claims.reset();
    // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/chanvet-startup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    logger::Init(false);
    app::Claims.reset();
    app::Cache.reset();
    app::Config = {};
    app::Args = {};
    // Leave the directory before it is deleted, or the process would be left in a working
    // directory that no longer exists.
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before `Init`
  // runs. Each call truncates the file and so replaces the previous settings.
  void writeDotEnv(const std::string& text) { std::ofstream(dir_ / ".env") << text; }

  fs::path dir_, oldCwd_;
  std::map<std::string, std::optional<std::string>> saved_;
  LogCapture log_;
};

TEST_F(CacheStartUpTest, NothingConfiguredLeavesTheCacheOut) {
  app::Init();
  EXPECT_FALSE(app::Config.Cache.IsEnabled);
  EXPECT_FALSE(app::Config.Cache.IsActive);
  EXPECT_EQ(app::Cache, nullptr);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CacheStartUpTest, DotEnvTurnsTheCacheOn) {
  auto s = plainServer();
  if (!s) GTEST_SKIP() << "CHANVET_TEST_REDIS_* are not set: run the tests through scripts/test";
  // Mixes the accepted spellings: an `export` prefix, a colon as separator, and a quoted value
  // followed by a comment. With port 6379 the third setting reads `CACHE_PORT="6379" # plain
  // server`.
  writeDotEnv("# cache\nexport CACHE_ENABLED=True\nCACHE_HOST: " + s->host + "\nCACHE_PORT=\"" +
              std::to_string(s->port) + "\" # plain server\nCACHE_DB=11\n");
  app::Init();
  EXPECT_TRUE(app::Config.Cache.IsActive);
  ASSERT_NE(app::Cache, nullptr);
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0], "Connected to cache DB: " + s->host + ":" + std::to_string(s->port));
}

TEST_F(CacheStartUpTest, QuietStartUpLogsNothingEitherWay) {
  auto s = plainServer();
  if (!s) GTEST_SKIP() << "CHANVET_TEST_REDIS_* are not set: run the tests through scripts/test";
  app::Args.NeedQuiet = true;
  setenv("CACHE_ENABLED", "1", 1);
  setenv("CACHE_HOST", s->host.c_str(), 1);
  setenv("CACHE_PORT", std::to_string(s->port).c_str(), 1);
  app::Init();
  EXPECT_TRUE(app::Config.Cache.IsActive);

  // Dropped so that the non-null check below can only be met by the second `Init`.
  app::Cache.reset();
  setenv("CACHE_PORT", std::to_string(refusedPort()).c_str(), 1);
  app::Init();
  EXPECT_FALSE(app::Config.Cache.IsActive);
  // A failed connection still leaves a cache object, unlike a disabled cache, so a non-null
  // pointer does not mean that the cache is active.
  EXPECT_NE(app::Cache, nullptr);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CacheStartUpTest, PasswordFromDotEnvIsNeverLogged) {
  auto a = authServer();
  if (!a) GTEST_SKIP() << "CHANVET_TEST_REDIS_* are not set: run the tests through scripts/test";
  // The prefix guarantees a password that differs from the real one.
  const std::string wrong = "not-" + a->second;
  writeDotEnv("CACHE_ENABLED=1\nCACHE_HOST=" + a->first.host + "\nCACHE_PORT=" +
              std::to_string(a->first.port) + "\nCACHE_PASSWORD='" + wrong + "'\n");
  app::Init();
  EXPECT_FALSE(app::Config.Cache.IsActive);
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0],
            "Error while connecting to cache DB, program may work not as expected: WRONGPASS "
            "invalid username-password pair or user is disabled.");
  EXPECT_EQ(log_.Lines()[0].find(wrong), std::string::npos);
}

TEST_F(CacheStartUpTest, ClaimsStartWithAnActiveCacheOnly) {
  OwnRedis server;
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::string dotEnv;
    std::vector<std::string> wantPrefixes;  // the lines, each by its start
  };
  const std::string where =
      "CACHE_HOST=127.0.0.1\nCACHE_PORT=" + std::to_string(server.port()) + "\n";
  // With `CACHE_DB=15` the claims wrap round to database 0. `T` counts as true, while `yes` turns
  // claims off without a warning.
  const std::vector<Case> cases = {
      {"cache off",
       "CACHE_CLAIMS=true\n",
       {"Warning: CACHE_CLAIMS needs CACHE_ENABLED, going on without claims"}},
      {"claims off", "CACHE_ENABLED=1\n" + where, {"Connected to cache DB: " + address}},
      {"not a boolean",
       "CACHE_ENABLED=1\nCACHE_CLAIMS=yes\n" + where,
       {"Connected to cache DB: " + address}},
      {"claims in the database after CACHE_DB",
       "CACHE_ENABLED=1\nCACHE_CLAIMS=T\nCACHE_DB=15\n" + where,
       {"Connected to cache DB: " + address, "Claiming playlists in cache DB 0 as "}},
      {"cache unreachable",
       "CACHE_ENABLED=1\nCACHE_CLAIMS=1\nCACHE_PORT=" + std::to_string(refusedPort()) + "\n",
       {"Error while connecting to cache DB, program may work not as expected: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    app::Claims.reset();
    app::Cache.reset();
    // Keeps one case's settings from reaching the next: "cache off" relies on `CACHE_ENABLED`
    // being absent.
    for (const char* name :
         {"CACHE_ENABLED", "CACHE_HOST", "CACHE_PORT", "CACHE_DB", "CACHE_CLAIMS"})
      unsetenv(name);
    writeDotEnv(c.dotEnv);
    app::Init();
    const auto lines = log_.Lines();
    // Fatal on a mismatch, because the loop below indexes both vectors by the same `i`.
    ASSERT_EQ(lines.size(), c.wantPrefixes.size());
    // `rfind` with position 0 matches only at the start of the line.
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(c.wantPrefixes[i], 0), 0u) << lines[i];
    // Only the case that claims expects two lines; a new case with two lines and no claims would
    // need another test here.
    const bool claiming = c.wantPrefixes.size() == 2;
    EXPECT_EQ(app::Claims != nullptr, claiming);
  }
}

}  // namespace
