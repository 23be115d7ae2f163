// The result cache against real redis-servers: the ones scripts/test starts
// and private ones a test starts itself. Tests that share the plain server
// each use a database of their own, so parallel test processes never meet.
#include "cache/redis_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "checker/cache_io.hpp"
#include "checker/selection.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"
#include "support/log_capture.hpp"
#include "support/redis.hpp"
#include "support/run_context.hpp"

namespace fs = std::filesystem;
using chanvet::playlist::Playlist;
namespace checker = chanvet::checker;
namespace detail = chanvet::checker::detail;
namespace logger = chanvet::logger;
using namespace chanvet::testing;

namespace {

// Shown as the reason of a skip, not a failure: REQUIRE_SERVERS streams it when either shared
// server is not available. Tests that start their own OwnRedis do without it.
constexpr const char* kNoServers =
    "CHANVET_TEST_REDIS_* are not set: run the tests through scripts/test, which starts the "
    "redis-servers";

// Builds the same record for the same arguments: the times are constants and no clock is read, so
// ToJson of it can be compared with the text stored in redis. The code becomes the key of the
// record. The URL attribute and the title hold &, < and >, so those comparisons cover these
// characters too.
Playlist samplePlaylist(const std::string& code, const std::string& name) {
  Playlist p;
  p.Code = code;
  p.Name = name;
  p.Description = "desc of " + name;
  p.Url = "http://127.0.0.1:1/" + name + ".m3u";
  p.Source = "src";
  p.Content = "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:1/one\n";
  p.IsOnline = true;
  // Attributes has to be created before set() can be called through it. Groups is created below as
  // well but left empty, so the record also holds a list that is present without entries.
  p.Attributes.emplace();
  p.Attributes->set("url-tvg", "http://epg/?a=1&b=2");
  p.Groups.emplace();
  p.Channels.emplace();
  chanvet::playlist::Channel ch;
  ch.Id = "0123456789abcdef0123456789abcdef";
  ch.Title = "One <HD>";
  ch.URL = "http://127.0.0.1:1/one";
  ch.Attributes.emplace();
  ch.Status = 200;
  ch.IsOnline = true;
  ch.Tags = std::vector<std::string>{"news"};
  ch.CheckedAt = 1700000000;
  // The map key is the channel's own Id, so the two must stay equal when the sample is changed.
  p.Channels->insert_or_assign(ch.Id, ch);
  p.OnlineCount = 1;
  p.CheckedAt = 1700000001;
  return p;
}

// Runs the cache code against a live server and looks at it from two sides. start() connects and
// leaves the client in run_, cachePlaylist() writes through run_.Context(), and a test then checks
// what arrived over a RawRedis connection of its own and what was logged through log_.
class RedisCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::Init(false); }
  // Puts the logger back to its normal mode, since a test may have switched it to quiet, as
  // QuietHidesTheCacheLines does.
  void TearDown() override {
    run_.Client.reset();
    logger::Init(false);
  }

  // Start-up as app::Init does it, with the given settings.
  void start(const std::string& host, int port, std::uint64_t db, std::uint64_t ttl = 1800,
             const std::string& user = "", const std::string& password = "") {
    // A reference, so that the settings and the IsActive flag set below land in run_ itself, where
    // the tests read them.
    auto& c = run_.Cache;
    c.IsEnabled = true;
    c.Host = host;
    c.Port = static_cast<std::uint64_t>(port);
    c.Db = db;
    c.Ttl = ttl;
    c.Username = user;
    c.Password = password;
    run_.Client = chanvet::cache::Init(c);
    // Has to follow Init, which makes the client even when the connection fails. A test therefore
    // reads success from this flag and not from the pointer.
    c.IsActive = run_.Client->Active();
  }

  // Writes through the checker, as a pass does.
  void cachePlaylist(const Playlist& pls) { detail::cachePlaylist(run_.Context(), pls); }

  // A database of the plain server of this test's own, emptied.
  std::unique_ptr<RawRedis> plainDb(int db) {
    // The result is used unchecked, so REQUIRE_SERVERS must have run in the test before this is
    // called.
    auto s = plainServer();
    auto raw = std::make_unique<RawRedis>(s->host, s->port, "", db);
    EXPECT_TRUE(raw->ok());
    // Clears what an earlier run left behind. The exact dbsize checks depend on it.
    raw->cmd({"flushdb"});
    return raw;
  }

  chanvet::testing::TestRun run_;  // no cache until start()
  LogCapture log_;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would go on. The do/while makes it a single statement that
// takes a semicolon.
#define REQUIRE_SERVERS()                                            \
  do {                                                               \
    if (!plainServer() || !authServer()) GTEST_SKIP() << kNoServers; \
  } while (0)

// Goes through the time-to-live values on one database, with a fresh client and a fresh key for
// each, and asks the server what expiry it holds.
TEST_F(RedisCacheTest, ExpiryIsSentOnlyForAPositiveTtl) {
  REQUIRE_SERVERS();
  auto s = *plainServer();
  auto raw = plainDb(1);
  struct Case {
    std::uint64_t ttl;
    long long lowest, highest;  // the TTL read back; -1 is "no expiry"
  };
  // The first case allows ten seconds to pass between the write and the query. The last is the
  // smallest number of whole seconds that overflows: 2^63 / 10^9 is 9223372036, and one more gives
  // 9223372037000000000 nanoseconds, above the signed 64-bit maximum of 9223372036854775807. The
  // largest unsigned value wraps to -10^9.
  const std::vector<Case> cases = {
      {1800, 1790, 1800},
      {0, -1, -1},
      // as nanoseconds these wrap negative: no expiry
      {std::numeric_limits<std::uint64_t>::max(), -1, -1},
      {(std::uint64_t{1} << 63) / 1000000000 + 1, -1, -1},
  };
  for (const auto& c : cases) {
    log_.Clear();
    // The client goes first, then the settings are emptied, so that a case cannot pass on the
    // connection or the IsActive flag of the one before it.
    run_.Client.reset();
    run_.Cache = {};
    start(s.host, s.port, 1, c.ttl);
    ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
    EXPECT_EQ(log_.Lines().at(0),
              "Connected to cache DB: " + s.host + ":" + std::to_string(s.port));

    // The key carries the value, as in "ttl-1800", so no case reads the expiry of a record that
    // another one wrote.
    const auto pls = samplePlaylist("ttl-" + std::to_string(c.ttl), "t");
    cachePlaylist(pls);
    EXPECT_EQ(log_.Count("Cached sucessfully"), 1) << log_.Joined();
    EXPECT_EQ(raw->get(pls.Code), chanvet::playlist::ToJson(pls));
    // Redis answers -1 for a key without expiry but -2 for a key that does not exist, so the range
    // -1 to -1 also proves that the record is there.
    const long long ttl = raw->integer({"ttl", pls.Code});
    EXPECT_GE(ttl, c.lowest) << "Ttl " << c.ttl;
    EXPECT_LE(ttl, c.highest) << "Ttl " << c.ttl;
  }
}

TEST_F(RedisCacheTest, KeysAndValuesAreBinarySafe) {
  REQUIRE_SERVERS();
  auto s = *plainServer();
  auto raw = plainDb(2);
  start(s.host, s.port, 2, 0);
  ASSERT_TRUE(run_.Cache.IsActive);
  // The code looks like a piece of the redis protocol with a DEL command in it, and it has printf
  // conversions at its end. It stays one key only if it is sent with its length and never used as
  // a format.
  auto pls = samplePlaylist("a b\r\n*3\r\n$3\r\nDEL %s %d", "bin");
  // The length is given because the text holds a NUL: without it the string would end after "nul".
  // The 15 counts every byte up to the final LF and must follow any change of the literal.
  pls.Content = std::string("nul\0byte \"q\" \r\n", 15);
  cachePlaylist(pls);
  EXPECT_EQ(log_.Count("Cached sucessfully"), 1) << log_.Joined();
  EXPECT_EQ(raw->get(pls.Code), chanvet::playlist::ToJson(pls));
  // One key in the database shows that the line breaks in the code did not split the command.
  EXPECT_EQ(raw->integer({"dbsize"}), 1);

  // The way back goes through the checker's own reader, so the comparison covers decoding as well
  // as storage.
  const auto back = detail::getCachedPlaylists(run_.Context());
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back.count(pls.Code), 1u);
  EXPECT_EQ(chanvet::playlist::ToJson(back.at(pls.Code)), chanvet::playlist::ToJson(pls));
}

// With an empty code both records go to the key "", so the second write replaces the first: two
// success lines, but one key.
TEST_F(RedisCacheTest, FilePlaylistsShareTheEmptyKey) {
  REQUIRE_SERVERS();
  auto s = *plainServer();
  auto raw = plainDb(3);
  start(s.host, s.port, 3);
  ASSERT_TRUE(run_.Cache.IsActive);
  auto first = samplePlaylist("", "first");
  first.Description = "Playlist from filesystem";
  first.Source = "-f";
  // A copy that differs only in Url and OnlineCount, which is enough for the JSON comparison to
  // tell which of the two was kept.
  auto second = first;
  second.Url = "/tmp/second.m3u";
  second.OnlineCount = 7;
  cachePlaylist(first);
  cachePlaylist(second);
  EXPECT_EQ(log_.Count("Cached sucessfully"), 2) << log_.Joined();
  EXPECT_EQ(raw->integer({"dbsize"}), 1);
  EXPECT_EQ(raw->get(""), chanvet::playlist::ToJson(second));
}

// Four keys give three entries. "other" is filed under "news", the code inside its record, and
// "sport" under its own. "foreign" and "a-list" hold no readable playlist, so both become an empty
// one and meet under the code "".
TEST_F(RedisCacheTest, ReadBackStoresRecordsUnderTheirDecodedCode) {
  REQUIRE_SERVERS();
  auto s = *plainServer();
  auto raw = plainDb(4);
  const auto news = samplePlaylist("news", "News");
  const auto sport = samplePlaylist("sport", "Sport");
  raw->cmd({"set", "other", chanvet::playlist::ToJson(news)});  // code differs from its key
  raw->cmd({"set", "foreign", "not json at all"});
  raw->cmd({"rpush", "a-list", "x"});  // GET fails on it: empty text
  start(s.host, s.port, 4);
  ASSERT_TRUE(run_.Cache.IsActive);
  // The only write made through the cache here. Its success line and the connect line are the two
  // that the log check at the end counts.
  cachePlaylist(sport);

  const auto back = detail::getCachedPlaylists(run_.Context());
  EXPECT_EQ(back.size(), 3u);
  ASSERT_EQ(back.count("news"), 1u);
  EXPECT_EQ(back.count("other"), 0u);
  EXPECT_EQ(chanvet::playlist::ToJson(back.at("news")), chanvet::playlist::ToJson(news));
  ASSERT_EQ(back.count("sport"), 1u);
  EXPECT_EQ(chanvet::playlist::ToJson(back.at("sport")), chanvet::playlist::ToJson(sport));
  // The shared entry of the two unreadable keys: a default playlist, neither skipped nor reported
  // as an error.
  ASSERT_EQ(back.count(""), 1u);
  EXPECT_EQ(back.at(""), Playlist{});
  // the selection's lean read finds the same codes
  EXPECT_EQ(detail::getCachedCodes(run_.Context()),
            (std::unordered_set<std::string>{"news", "sport", ""}));
  // reading logs nothing
  EXPECT_EQ(log_.Lines().size(), 2u) << log_.Joined();
}

// The registry of five playlists a..e in a private directory.
class CachedSelectionTest : public RedisCacheTest {
 protected:
  // The base set-up runs first. If the directory cannot be made, the ASSERT leaves this function
  // with dir_ still empty, and TearDown relies on that.
  void SetUp() override {
    RedisCacheTest::SetUp();
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char tmpl[] = "/tmp/chanvet-cache-ini-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream ini(dir_ / "playlists.ini");
    for (const char* code : {"a", "b", "c", "d", "e"}) {
      ini << "[" << code << "]\nname = List " << code << "\npls = http://127.0.0.1:1/" << code
          << ".m3u\n\n";
    }
    // Flushes the text to disk. The path is handed out on the next line, and a reader must not
    // meet a half-written file.
    ini.close();
    run_.Options.Inputs.IniPath = (dir_ / "playlists.ini").string();
  }
  void TearDown() override {
    RedisCacheTest::TearDown();
    // dir_ is empty when mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Caches b, d and a file playlist, then selects with --random n.
  std::vector<std::string> selectWithCache(int db, std::uint64_t randomCount) {
    // Used unchecked, as in plainDb: the calling test needs REQUIRE_SERVERS before it.
    auto s = *plainServer();
    auto raw = plainDb(db);
    start(s.host, s.port, db);
    EXPECT_TRUE(run_.Cache.IsActive);
    // Of the three records only "b" and "d" match a code of the registry. The third, under the
    // empty code, excludes nothing but is part of the "Found 3" count.
    cachePlaylist(samplePlaylist("b", "b"));
    cachePlaylist(samplePlaylist("d", "d"));
    cachePlaylist(samplePlaylist("", "file"));
    // 0 takes the whole registry without drawing a sample.
    run_.Options.Inputs.RandomCount = randomCount;
    std::vector<std::string> codes;
    // No lists are passed in, so the choice is made from the registry written in SetUp.
    for (const auto& p : checker::PrepareListsToCheck(run_.Context(), {}, {}, {}).Lists)
      codes.push_back(p.Code);
    return codes;
  }

  fs::path dir_;
};

TEST_F(CachedSelectionTest, WholeRegistryLeavesOutCachedCodes) {
  REQUIRE_SERVERS();
  auto codes = selectWithCache(5, 0);
  // Sorted so that the check does not depend on the order in which the selection returns the
  // lists.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"a", "c", "e"}));
  // the record under the empty code counts too
  EXPECT_EQ(log_.Count("Found 3 cached playlists"), 1) << log_.Joined();
}

// Which two are drawn is not fixed, so the test checks what holds for every draw: two codes,
// different from each other, both from the three that are not cached.
TEST_F(CachedSelectionTest, RandomSampleIsDrawnFromTheUncached) {
  REQUIRE_SERVERS();
  const std::set<std::string> uncached = {"a", "c", "e"};
  const auto codes = selectWithCache(6, 2);
  // An ASSERT because the next line indexes both elements.
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_NE(codes[0], codes[1]);
  for (const auto& c : codes) EXPECT_EQ(uncached.count(c), 1u) << c;
  EXPECT_EQ(log_.Count("Found 3 cached playlists"), 1) << log_.Joined();
}

TEST_F(RedisCacheTest, QuietHidesTheCacheLines) {
  REQUIRE_SERVERS();
  auto s = *plainServer();
  auto raw = plainDb(7);
  // Has to come before start(), which already logs the connect line, and after SetUp, which turned
  // quiet off.
  logger::Init(true);
  start(s.host, s.port, 7);
  ASSERT_TRUE(run_.Cache.IsActive);
  cachePlaylist(samplePlaylist("q", "q"));
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
  EXPECT_TRUE(raw->get("q").has_value());  // the write still happened

  // and the failure line is hidden as well
  run_.Client.reset();
  run_.Cache = {};
  start(s.host, refusedPort(), 0);
  EXPECT_FALSE(run_.Cache.IsActive);
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
}

// start() is not called, so run_ has no client. Writing and reading must both cope with that, and
// the emptied database shows that nothing was sent.
TEST_F(RedisCacheTest, InactiveCacheWritesAndLogsNothing) {
  REQUIRE_SERVERS();
  auto raw = plainDb(8);
  cachePlaylist(samplePlaylist("x", "x"));  // disabled: no client at all
  EXPECT_TRUE(detail::getCachedPlaylists(run_.Context()).empty());
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
  EXPECT_EQ(raw->integer({"dbsize"}), 0);
}

// Tries each pair of user and password against the server that demands one. The password alone
// works like the password with the user "default", and a refused login leaves the run going
// without a cache.
TEST_F(RedisCacheTest, PasswordRules) {
  REQUIRE_SERVERS();
  auto [a, password] = *authServer();
  const std::string prefix =
      "Error while connecting to cache DB, program may work not as expected: ";
  struct Case {
    std::string user, password;
    std::string wantLine;  // empty: connected
  };
  const std::vector<Case> cases = {
      {"", "", prefix + "NOAUTH Authentication required."},
      {"", "wrong-" + password,
       prefix + "WRONGPASS invalid username-password pair or user is disabled."},
      {"default", "wrong-" + password,
       prefix + "WRONGPASS invalid username-password pair or user is disabled."},
      {"", password, ""},
      {"default", password, ""},
  };
  // Logs in with the right password on its own connection, so the database can be inspected even
  // in the cases where the cache was refused.
  RawRedis raw(a.host, a.port, password, 9);
  ASSERT_TRUE(raw.ok());
  raw.cmd({"flushdb"});
  for (const auto& c : cases) {
    log_.Clear();
    run_.Client.reset();
    run_.Cache = {};
    start(a.host, a.port, 9, 1800, c.user, c.password);
    // One line whether the connection succeeds or fails. It must be an ASSERT, since Lines()[0] is
    // read below.
    ASSERT_EQ(log_.Lines().size(), 1u) << log_.Joined();
    if (c.wantLine.empty()) {
      EXPECT_TRUE(run_.Cache.IsActive);
      EXPECT_EQ(log_.Lines()[0], "Connected to cache DB: " + a.host + ":" + std::to_string(a.port));
    } else {
      EXPECT_FALSE(run_.Cache.IsActive);
      EXPECT_EQ(log_.Lines()[0], c.wantLine);
    }
    // An empty password has to be left out: find("") returns 0 and not npos, so the check would
    // fail with nothing leaked.
    if (!c.password.empty()) {
      EXPECT_EQ(log_.Joined().find(c.password), std::string::npos);
    }
    // Ends in 1 for a case that should connect and in 0 otherwise, as in "user-default-1". A
    // record from a successful case thus cannot be mistaken for one written by a refused case.
    const std::string key = "user-" + c.user + "-" + std::to_string(c.wantLine.empty());
    cachePlaylist(samplePlaylist(key, "k"));
    // the run goes on; only an active cache writes (into the selected database)
    EXPECT_EQ(raw.get(key).has_value(), c.wantLine.empty()) << key;
    EXPECT_EQ(log_.Count("Cached sucessfully"), c.wantLine.empty() ? 1 : 0) << log_.Joined();
  }
}

TEST_F(RedisCacheTest, UnreachablePortFailsTheStartUp) {
  const int port = refusedPort();
  start("127.0.0.1", port, 0);
  EXPECT_FALSE(run_.Cache.IsActive);
  ASSERT_EQ(log_.Lines().size(), 1u) << log_.Joined();
  EXPECT_EQ(log_.Lines()[0],
            "Error while connecting to cache DB, program may work not as expected: dial tcp "
            "127.0.0.1:" +
                std::to_string(port) + ": Connection refused");
  ASSERT_NE(run_.Client, nullptr);  // the client is kept all the same
  cachePlaylist(samplePlaylist("x", "x"));
  // Still only the start-up line: a write to a cache that never connected is dropped without a
  // message.
  EXPECT_EQ(log_.Lines().size(), 1u) << log_.Joined();
}

// 70000 is above 65535, the highest TCP port. Init is called directly and not through start(), so
// the answer is taken from the client and not from the IsActive flag.
TEST_F(RedisCacheTest, PortOutOfRangeFailsTheStartUp) {
  run_.Cache.Host = "127.0.0.1";
  run_.Cache.Port = 70000;
  run_.Client = chanvet::cache::Init(run_.Cache);
  EXPECT_FALSE(run_.Client->Active());
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0],
            "Error while connecting to cache DB, program may work not as expected: dial tcp: "
            "address 70000: invalid port");
}

TEST_F(RedisCacheTest, ServerStoppedDuringTheRun) {
  // A private server, because the test stops it, which would break other tests on a shared one.
  OwnRedis server;
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  start("127.0.0.1", server.port(), 2, 60);
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
  cachePlaylist(samplePlaylist("one", "one"));
  EXPECT_EQ(log_.Count("Cached sucessfully"), 1) << log_.Joined();

  // A connection closed by the server is made again, database selected again.
  {
    RawRedis raw("127.0.0.1", server.port(), "", 2);
    ASSERT_TRUE(raw.ok());
    // skipme spares the connection that sends the command. The answer 1 therefore means that the
    // cache held exactly one connection and that it is now closed.
    EXPECT_EQ(raw.integer({"client", "kill", "type", "normal", "skipme", "yes"}), 1);
    cachePlaylist(samplePlaylist("two", "two"));
    EXPECT_EQ(log_.Count("Cached sucessfully"), 2) << log_.Joined();
    // Read from database 2. Had the new connection not selected it again, the record would be in
    // database 0 and not be found here.
    EXPECT_TRUE(raw.get("two").has_value());
  }

  // The first write after the stop goes to the connection the server closed;
  // a large one is split into many writes, which then meet a reset socket
  // (SIGPIPE must not end the process).
  server.stop();
  auto big = samplePlaylist("three", "three");
  // 16 << 20 is 16777216 bytes, too much to go out in one write.
  big.Content.assign(16 << 20, 'x');
  cachePlaylist(big);
  for (const char* code : {"four", "five"}) cachePlaylist(samplePlaylist(code, code));
  EXPECT_EQ(log_.Count("Cached sucessfully"), 2) << log_.Joined();
  // Together with the next check this shows that all three failures end in the same dial error,
  // even "three", which began on the old connection: its last attempt was a new connection that
  // was refused.
  EXPECT_EQ(log_.CountPrefix("Error while saving playlist to cache: "), 3) << log_.Joined();
  EXPECT_EQ(log_.Count("Error while saving playlist to cache: dial tcp 127.0.0.1:" +
                       std::to_string(server.port()) + ": Connection refused"),
            3)
      << log_.Joined();
  EXPECT_TRUE(run_.Client->Active());  // never reset
  // A failed read gives an empty result, so a selection would go on as if nothing were cached.
  EXPECT_TRUE(detail::getCachedPlaylists(run_.Context()).empty());
}

TEST_F(RedisCacheTest, ReadOnlyAnswersAreRetriedThreeTimes) {
  // a replica of a master that does not exist answers READONLY to writes
  OwnRedis replica({"--replicaof", "127.0.0.1", std::to_string(refusedPort())});
  ASSERT_TRUE(replica.running()) << "could not start redis-server";
  start("127.0.0.1", replica.port(), 0);
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
  cachePlaylist(samplePlaylist("ro", "ro"));
  // The log has a single line although several attempts were made. The attempts are counted from
  // the server's statistics below.
  EXPECT_EQ(log_.Count("Error while saving playlist to cache: READONLY You can't write against a "
                       "read only replica."),
            1)
      << log_.Joined();
  RawRedis raw("127.0.0.1", replica.port());
  const std::string stats = raw.text({"info", "commandstats"});
  // The server turns the write away before running it, so it counts as rejected and not as a call:
  // calls=0, and 4 rejections for the first attempt and its three repeats.
  EXPECT_NE(stats.find("cmdstat_set:calls=0,"), std::string::npos) << stats;
  EXPECT_NE(stats.find(",rejected_calls=4,"), std::string::npos) << stats;
}

TEST_F(RedisCacheTest, FullServerIsRetriedThreeTimes) {
  OwnRedis server({"--maxclients", "1"});
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  RawRedis holder("127.0.0.1", server.port());  // takes the only slot
  ASSERT_TRUE(holder.ok());
  // A connect can succeed before the server has looked at the client. The answered ping proves
  // that the slot is really taken before the cache tries.
  ASSERT_EQ(holder.text({"ping"}), "PONG");
  start("127.0.0.1", server.port(), 0);
  EXPECT_FALSE(run_.Cache.IsActive);
  EXPECT_EQ(
      log_.Count("Error while connecting to cache DB, program may work not as expected: ERR max "
                 "number of clients reached"),
      1)
      << log_.Joined();
  // Only the holder can ask, as every other connection is turned away. 4 is the first attempt and
  // three more, and the line break in the pattern keeps a number such as 40 from matching.
  const std::string stats = holder.text({"info", "stats"});
  EXPECT_NE(stats.find("rejected_connections:4\r\n"), std::string::npos) << stats;
}

}  // namespace

namespace {

TEST_F(RedisCacheTest, CommandsWaitForASlowServerWithoutTimeLimit) {
  OwnRedis server({"--enable-debug-command", "yes"});
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  // The connection is made while the server is still idle, so that only the write meets the busy
  // server and not the connect.
  start("127.0.0.1", server.port(), 0, 0);
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
  // The server stays busy for longer than the connect time-out of 5 seconds.
  std::atomic<bool> sent{false};
  std::thread sleeper([&] {
    RawRedis raw("127.0.0.1", server.port());
    // Set once the connection is made but before the command is sent, which is why the main thread
    // waits a little longer after seeing it.
    sent = true;
    raw.cmd({"debug", "sleep", "6"});
  });
  while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Time for the sleep command to reach the server. Of its 6 seconds about 5.7 remain for the
  // write to wait, still more than 5.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cachePlaylist(samplePlaylist("slow", "slow"));
  // Joined before the checks, since a std::thread destroyed while joinable ends the process.
  sleeper.join();
  EXPECT_EQ(log_.Count("Cached sucessfully"), 1) << log_.Joined();
  RawRedis raw("127.0.0.1", server.port());
  EXPECT_TRUE(raw.get("slow").has_value());
  // sent once: no time-out made the client give up and send it again
  const std::string stats = raw.text({"info", "commandstats"});
  EXPECT_NE(stats.find("cmdstat_set:calls=1,"), std::string::npos) << stats;
}

}  // namespace

namespace {

TEST_F(RedisCacheTest, ServerAnswerEchoingThePasswordIsMasked) {
  // with AUTH renamed, the server answers "unknown command" and quotes the
  // arguments it was given
  OwnRedis server({"--rename-command", "AUTH", "auth-renamed-for-test"});
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  const std::string secret = "s3cr3t-Pa55";
  start("127.0.0.1", server.port(), 0, 1800, "someone", secret);
  EXPECT_FALSE(run_.Cache.IsActive);
  ASSERT_EQ(log_.Lines().size(), 1u) << log_.Joined();
  EXPECT_EQ(log_.Lines()[0].find(secret), std::string::npos) << log_.Lines()[0];
  // The whole line is compared: the user name stays readable, only the password becomes ***, and
  // the blank at the end is part of the server's answer.
  EXPECT_EQ(log_.Lines()[0],
            "Error while connecting to cache DB, program may work not as expected: ERR unknown "
            "command 'auth', with args beginning with: 'someone' '***' ");
}

}  // namespace

namespace {

// A loopback listener that never accepts, its accept queue filled, so that a
// further connection attempt hangs until the client gives up.
class Blackhole {
 public:
  Blackhole() {
    // The port is left at 0, so bind picks a free one. getsockname then writes it back into the
    // same address, which the connects below use.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A backlog of 0 can still let some connections in, and how many depends on the kernel. So
    // clients are added until one hangs, 16 at most.
    for (int i = 0; i < 16 && !full_; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Kept open until the destructor, so that the places they take in the queue stay taken
      // during the test.
      clients_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // A non-blocking connect becomes writable when it is finished. If poll returns 0 after 300
      // ms, it is still pending and the queue is full.
      pollfd p{c, POLLOUT, 0};
      full_ = ::poll(&p, 1, 300) == 0;  // this one did not get through
    }
  }
  ~Blackhole() {
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // False when all 16 got through. A connect would then not hang, and the test skips itself.
  bool full() const { return full_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> clients_;
};

TEST_F(RedisCacheTest, ConnectTimeOutIsFiveSecondsAndNotRetried) {
  Blackhole hole;
  if (!hole.full()) GTEST_SKIP() << "the kernel kept accepting connections; no hanging connect";
  // A steady clock, so that a change of the system time during the wait cannot distort the
  // measurement.
  const auto t0 = std::chrono::steady_clock::now();
  start("127.0.0.1", hole.port(), 0);
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(run_.Cache.IsActive);
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0],
            "Error while connecting to cache DB, program may work not as expected: dial tcp "
            "127.0.0.1:" +
                std::to_string(hole.port()) + ": Connection timed out");
  // one attempt of five seconds; a retried one would take four times as long
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  // Four attempts would take 4 x 5 = 20 seconds, so 15 rules them out and still leaves a slow
  // machine ten seconds to spare. The lower bound allows 100 ms of timer inaccuracy.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

}  // namespace
