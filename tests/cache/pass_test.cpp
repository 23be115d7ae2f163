// The cache seen from a whole check pass over file playlists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache/redis_client.hpp"
#include "checker/driver.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"
#include "playlist/playlist.hpp"
#include "playlist/sources.hpp"
#include "support/log_capture.hpp"
#include "support/redis.hpp"
#include "support/run_context.hpp"

namespace fs = std::filesystem;
namespace checker = chanvet::checker;
namespace logger = chanvet::logger;
using chanvet::playlist::Playlist;
using namespace chanvet::testing;

namespace {

// Runs whole check passes over playlists made from files and looks at what reaches the cache and
// what stays in the records. A test calls start() to connect a client, builds its lists with
// filePlaylists() and hands them to pass(), which updates them in place, so the tests compare the
// same vector with the store afterwards. Log lines serve both as evidence and, through onLine_, as
// a trigger in the middle of a pass.
class CachePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::Init(false);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/chanvet-cache-pass-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    run_.Options.Inputs.TagsPath = (dir_ / "no-tags.json").string();
  }
  void TearDown() override {
    run_.Client.reset();
    // TearDown runs even when an assertion in SetUp failed; dir_ is then still empty and there is
    // nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // File playlists, each with one header attribute telling them apart.
  std::vector<Playlist> filePlaylists(int n) {
    std::vector<Playlist> lists;
    for (int i = 0; i < n; ++i) {
      const auto path = dir_ / ("list" + std::to_string(i) + ".m3u");
      // The temporary stream closes at the end of this statement, so the file is complete before
      // MakeFromFile reads it.
      std::ofstream(path) << "#EXTM3U x-index=\"" << i << "\"\n";
      auto [pls, err] = chanvet::playlist::MakeFromFile(path.string());
      EXPECT_FALSE(err.has_value());
      lists.push_back(pls);
    }
    return lists;
  }

  void start(int port, std::uint64_t db) {
    auto& c = run_.Cache;
    c.IsEnabled = true;
    c.Host = "127.0.0.1";
    c.Port = static_cast<std::uint64_t>(port);
    c.Db = db;
    c.Ttl = 1800;
    run_.Client = chanvet::cache::Init(c);
    c.IsActive = run_.Client->Active();  // as app::Init does
  }

  // a whole pass, which the cache saw through
  checker::PassResult pass(std::vector<Playlist>& lists) {
    const checker::PassResult result = checker::CheckPlaylists(run_.Context(), lists);
    EXPECT_EQ(result.Outcome, checker::PassOutcome::Checked);
    return result;
  }

  chanvet::testing::TestRun run_;  // no cache until start()
  fs::path dir_;
  // Declared before log_, whose callback uses it, so it is built first and destroyed last.
  std::function<void(const std::string&)> onLine_;
  LogCapture log_{[this](const std::string& msg) {
    if (onLine_) onLine_(msg);
  }};
};

TEST_F(CachePassTest, TwoFilePlaylistsLeaveTheSecondUnderTheEmptyKey) {
  auto s = plainServer();
  if (!s) GTEST_SKIP() << "CHANVET_TEST_REDIS_* are not set: run the tests through scripts/test";
  RawRedis raw(s->host, s->port, "", 10);
  ASSERT_TRUE(raw.ok());
  // Database 10 may hold keys of earlier runs, which would spoil the dbsize count below.
  raw.cmd({"flushdb"});
  start(s->port, 10);
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();

  auto lists = filePlaylists(2);
  const checker::PassResult result = pass(lists);
  EXPECT_EQ(result.Online, 2);
  EXPECT_EQ(result.Offline, 0);
  EXPECT_EQ(log_.Count("Cached sucessfully"), 2) << log_.Joined();
  // File playlists have no code, so both are stored under the empty key: two saves leave one key,
  // holding the second list.
  EXPECT_EQ(raw.integer({"dbsize"}), 1);
  EXPECT_EQ(raw.get(""), chanvet::playlist::ToJson(lists[1]));
}

TEST_F(CachePassTest, ServerStoppedInTheMiddleOfAPass) {
  OwnRedis server;
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  start(server.port(), 0);
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
  // the server goes away right after the first playlist was stored
  onLine_ = [&](const std::string& msg) {
    if (msg == "Cached sucessfully") server.stop();
  };

  auto lists = filePlaylists(3);
  const checker::PassResult result = pass(lists);
  EXPECT_EQ(result.Online, 3);
  EXPECT_EQ(result.Offline, 0);
  EXPECT_EQ(log_.Count("Cached sucessfully"), 1) << log_.Joined();
  // Of three playlists the first is saved before the stop; the other two each fail to save, yet
  // still count as online.
  EXPECT_EQ(log_.Count("Error while saving playlist to cache: dial tcp 127.0.0.1:" +
                       std::to_string(server.port()) + ": Connection refused"),
            2)
      << log_.Joined();
  // every record of the pass holds its result
  ASSERT_EQ(lists.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(lists[i].IsOnline);
    ASSERT_TRUE(lists[i].Attributes.has_value());
    EXPECT_EQ(lists[i].Attributes->find("x-index"), std::to_string(i));
  }
  const std::string report = chanvet::playlist::ToJson(lists);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(report.find("list" + std::to_string(i) + ".m3u"), std::string::npos);
  }
}

}  // namespace
