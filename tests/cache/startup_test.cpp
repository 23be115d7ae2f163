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

class CacheStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CACHE_ENABLED", "CACHE_HOST", "CACHE_PORT", "CACHE_USERNAME",
                             "CACHE_PASSWORD", "CACHE_DB", "CACHE_TTL"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    app::Args = {};
    app::Config = {};
    app::Cache.reset();
    char tmpl[] = "/tmp/chanvet-startup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    logger::Init(false);
    app::Cache.reset();
    app::Config = {};
    app::Args = {};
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
  writeDotEnv("# cache\nexport CACHE_ENABLED=True\nCACHE_HOST: " + s->host +
              "\nCACHE_PORT=\"" + std::to_string(s->port) + "\" # plain server\nCACHE_DB=11\n");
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

  app::Cache.reset();
  setenv("CACHE_PORT", std::to_string(freePort()).c_str(), 1);
  app::Init();
  EXPECT_FALSE(app::Config.Cache.IsActive);
  EXPECT_NE(app::Cache, nullptr);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CacheStartUpTest, PasswordFromDotEnvIsNeverLogged) {
  auto a = authServer();
  if (!a) GTEST_SKIP() << "CHANVET_TEST_REDIS_* are not set: run the tests through scripts/test";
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

}  // namespace
