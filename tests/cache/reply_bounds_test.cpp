// Replies of the cache server are bounded: a reply that announces more bytes
// than the cap, or more array elements than hiredis should allocate for, fails
// its command at once, is logged, and the next command works on a new
// connection. A server that keeps the client waiting is told about after ten
// seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cache/redis_client.hpp"
#include "cache/redis_connection.hpp"
#include "checker/cache_io.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"
#include "support/log_capture.hpp"
#include "support/program.hpp"
#include "support/redis.hpp"
#include "support/run_context.hpp"
#include "support/scripted_redis.hpp"
#include "support/temp_dir.hpp"

namespace cache = chanvet::cache;
namespace detail = chanvet::checker::detail;
namespace logger = chanvet::logger;
using namespace chanvet::testing;
using Answer = ScriptedRedis::Answer;

namespace {

class ReplyBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::Init(false); }
  void TearDown() override { run_.Client.reset(); }

  void start(int port, std::uint64_t cap = cache::kDefaultMaxReplyBytes) {
    auto& c = run_.Cache;
    c.IsEnabled = true;
    c.Host = "127.0.0.1";
    c.Port = static_cast<std::uint64_t>(port);
    c.Ttl = 0;
    run_.Client = cache::Init(c, cap);
    c.IsActive = run_.Client->Active();
  }

  TestRun run_;
  LogCapture log_;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// The hostile reply goes to "get bad" or "keys bad*"; "get good" is answered
// as a real server would.
struct Case {
  const char* name;
  bool keys;            // sent as KEYS, else as GET
  std::string reply;    // sent, then the connection is closed
  std::uint64_t cap;    // the client's reply cap
  std::string refusal;  // what the error says after "tcp 127.0.0.1:PORT: "
};

TEST_F(ReplyBoundsTest, OversizedRepliesFailTheirCommandAtOnce) {
  const std::uint64_t big = cache::kDefaultMaxReplyBytes;
  const std::vector<Case> cases = {
      // the bytes that follow never reach the announced length; the server
      // closes the connection after a few megabytes
      {"bulk of 999,999,999,999 bytes", false, "$999999999999\r\n" + repeat('x', 4 << 20), big,
       "reply of 999999999999 bytes is over the limit of 536870912 bytes"},
      {"bulk just over a small cap", false, bulk(repeat('v', 2001)), 2000,
       "reply of 2001 bytes is over the limit of 2000 bytes"},
      {"strings over the cap together", true,
       "*3\r\n" + bulk(repeat('a', 600)) + bulk(repeat('b', 600)) + bulk("c"), 1000,
       "reply of more than 1000 bytes"},
      {"status line that never ends", false, "+" + repeat('s', 8192), 1000,
       "reply of more than 1000 bytes"},
      {"array of 2^31-1 elements", true, "*2147483647\r\n", big,
       "reply of 2147483647 elements is over the limit of 4194304 elements"},
      {"nested arrays over the bound together", true, "*2\r\n*4194303\r\n", big,
       "reply of 4194305 elements is over the limit of 4194304 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    run_.Client.reset();
    ScriptedRedis server([&](const std::vector<std::string>& cmd) {
      if (cmd[0] == "ping") return Answer{"+PONG\r\n"};
      if (cmd.size() == 2 && cmd[1] == "good") return Answer{bulk("fine")};
      return Answer{c.reply, true};
    });
    start(server.Port(), c.cap);
    ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();

    const std::string want = "tcp 127.0.0.1:" + std::to_string(server.Port()) + ": " + c.refusal;
    std::string what;
    if (c.keys) {
      auto [keys, err] = run_.Client->Keys("bad*");
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->Message, want);
      EXPECT_TRUE(keys.empty());
      what = "keys";
    } else {
      auto [value, err] = run_.Client->Get("bad");
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->Message, want);
      EXPECT_TRUE(value.empty());
      what = "get [bad]";
    }
    // said once, and not tried again
    EXPECT_EQ(log_.Lines().back(), "Error while reading from cache DB: " + what + ": " + want)
        << log_.Joined();
    EXPECT_EQ(log_.CountPrefix("Error while reading from cache DB: "), 1) << log_.Joined();
    EXPECT_EQ(server.Count(c.keys ? "keys" : "get"), 1);

    // the next command goes on a new connection and works
    auto [value, err] = run_.Client->Get("good");
    EXPECT_FALSE(err.has_value()) << err->Message;
    EXPECT_EQ(value, "fine");
    EXPECT_EQ(server.Connections(), 2);
  }
}

TEST_F(ReplyBoundsTest, HostileKeyFailsAloneWhenTheCacheIsRead) {
  ScriptedRedis server([](const std::vector<std::string>& cmd) {
    if (cmd[0] == "ping") return Answer{"+PONG\r\n"};
    if (cmd[0] == "keys") return Answer{"*3\r\n" + bulk("a") + bulk("huge") + bulk("b")};
    if (cmd[1] == "huge") return Answer{"$999999999999\r\n" + std::string(1 << 20, 'x'), true};
    chanvet::playlist::Playlist p;
    p.Code = cmd[1];
    p.Name = "List " + cmd[1];
    return Answer{bulk(chanvet::playlist::ToJson(p))};
  });
  start(server.Port());
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
  const auto back = detail::getCachedPlaylists(run_.Context());
  ASSERT_EQ(back.count("a"), 1u);
  ASSERT_EQ(back.count("b"), 1u);
  EXPECT_EQ(back.at("b").Name, "List b");
  // the failed key reads as the empty text, as any failed GET does
  EXPECT_EQ(back.count(""), 1u);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(log_.CountPrefix("Error while reading from cache DB: get [huge]: tcp 127.0.0.1:"), 1)
      << log_.Joined();
}

TEST_F(ReplyBoundsTest, StoredValueOverTheCapIsAnErrorForThatKey) {
  OwnRedis server;
  ASSERT_TRUE(server.running()) << "could not start redis-server";
  RawRedis raw("127.0.0.1", server.port());
  ASSERT_TRUE(raw.ok());
  chanvet::playlist::Playlist small, large;
  small.Code = "small";
  large.Code = "large";
  large.Content.assign(2 << 20, 'x');
  raw.cmd({"set", "small", chanvet::playlist::ToJson(small)});
  raw.cmd({"set", "large", chanvet::playlist::ToJson(large)});

  start(server.port(), 1 << 20);
  ASSERT_TRUE(run_.Cache.IsActive) << log_.Joined();
  const auto back = detail::getCachedPlaylists(run_.Context());
  EXPECT_EQ(back.count("small"), 1u);
  EXPECT_EQ(back.count("large"), 0u);
  EXPECT_EQ(back.count(""), 1u);
  const std::string size = std::to_string(chanvet::playlist::ToJson(large).size());
  EXPECT_EQ(log_.CountPrefix("Error while reading from cache DB: get [large]: tcp 127.0.0.1:" +
                             std::to_string(server.port()) + ": reply of " + size +
                             " bytes is over the limit of 1048576 bytes"),
            1)
      << log_.Joined();
  // the next command makes a new connection
  auto [value, err] = run_.Client->Get("small");
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(value, chanvet::playlist::ToJson(small));
}

TEST_F(ReplyBoundsTest, SlowServerIsToldAboutOnceAndWaitedFor) {
  const auto late = cache::detail::kSlowServerNotice + std::chrono::milliseconds(700);
  ScriptedRedis server([&](const std::vector<std::string>& cmd) {
    if (cmd[0] == "ping") return Answer{"+PONG\r\n", false, late};
    return Answer{"-ERR unexpected\r\n"};
  });
  const auto t0 = std::chrono::steady_clock::now();
  start(server.Port());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, late);
  EXPECT_TRUE(run_.Cache.IsActive);
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "Still waiting for the cache server at " + address,
                              "Connected to cache DB: " + address,
                          }));
}

TEST(SilentCacheServer, RunWaitsAndSaysSoOnce) {
  ScriptedRedis server([](const std::vector<std::string>&) { return Answer{"", false, {}, true}; });
  TempDir dir;
  dir.write("a.m3u", "#EXTM3U\n");
  Program p;
  p.argv = {CHANVET_BINARY, "check", "-f", "a.m3u"};
  p.dir = dir.path().string();
  p.env = {{"CACHE_ENABLED", "1"},
           {"CACHE_HOST", "127.0.0.1"},
           {"CACHE_PORT", std::to_string(server.Port())}};
  p.limit = cache::detail::kSlowServerNotice + std::chrono::seconds(3);
  const auto r = RunProgram(p);
  // no read time-out: the run is still waiting when the test gives up on it
  EXPECT_TRUE(r.timedOut) << r.Describe() << "\n" << r.out << r.err;
  const std::string line =
      " Still waiting for the cache server at 127.0.0.1:" + std::to_string(server.Port()) + "\n";
  const auto first = r.out.find(line);
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << r.out;
  EXPECT_EQ(server.Count("ping"), 1);
}

}  // namespace
