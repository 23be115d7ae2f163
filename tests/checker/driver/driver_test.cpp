#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "cache/redis_client.hpp"
#include "checker/driver.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"
#include "playlist/sources.hpp"
#include "support/canned_server.hpp"
#include "support/counting_server.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/redis.hpp"
#include "support/run_context.hpp"
#include "utils/utils.hpp"

namespace {

namespace checker = chanvet::checker;
namespace fs = std::filesystem;
using chanvet::checker::PassOutcome;
using chanvet::playlist::Playlist;
using chanvet::testing::LocalServer;
using chanvet::testing::LogCapture;
using chanvet::testing::TestRun;
using chanvet::testing::tsBytes;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("chanvet-driver-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    run_.Options.Inputs.TagsPath = (dir_ / "channels.json").string();

    auto& s = server_.server();
    s.set_keep_alive_max_count(1);
    s.Get("/ts", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content(tsBytes(512), "video/mp2t");
    });
    s.Get("/list.m3u", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(playlistText(), "audio/x-mpegurl");
    });
    s.Get("/empty.m3u", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("#EXTM3U\n", "audio/x-mpegurl");
    });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!DOCTYPE html><html><body>Sign in</body></html>", "text/html");
    });
    server_.Start();
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(dir_);
  }

  // The run keeps its results in `redis`, as app::Init sets it up.
  void useCache(const chanvet::testing::OwnRedis& redis) {
    auto& cfg = run_.Cache;
    cfg.IsEnabled = true;
    cfg.Host = "127.0.0.1";
    cfg.Port = static_cast<std::uint64_t>(redis.port());
    LogCapture quiet;
    run_.Client = chanvet::cache::Init(cfg);
    cfg.IsActive = run_.Client->Active();
  }

  std::string playlistText() const {
    return "#EXTM3U\n#EXTINF:-1,One\n" + server_.Url("/ts?1") + "\n#EXTINF:-1,Two\n" +
           server_.Url("/ts?2") + "\n";
  }
  std::string writeFile(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  static Playlist registryEntry(const std::string& code, const std::string& src,
                                const std::string& url) {
    Playlist p;
    p.Code = code;
    p.Name = "Name of " + code;
    p.Description = "desc";
    p.Source = src;
    p.Url = url;
    return p;
  }
  static Playlist fileEntry(const std::string& path) {
    Playlist p;
    p.Description = "Playlist from filesystem";
    p.Source = "-f";
    p.Url = path;
    p.IsOnline = true;
    return p;
  }
  static Playlist urlEntry(const std::string& url) {
    Playlist p;
    p.Description = "Remote playlist";
    p.Source = "-u";
    p.Url = url;
    p.IsOnline = true;
    return p;
  }

  std::pair<std::int64_t, std::int64_t> run(std::vector<Playlist>& lists,
                                            std::vector<std::string>& lines) {
    LogCapture log;
    const checker::PassResult result = checker::CheckPlaylists(run_.Context(), lists);
    lines = log.Lines();
    EXPECT_EQ(result.Outcome, PassOutcome::Checked);
    return {result.Online, result.Offline};
  }

  TestRun run_;  // no cache unless a test starts one
  LocalServer server_{16};
  fs::path dir_;
};

std::vector<std::string> without(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) != 0) out.push_back(l);
  return out;
}

TEST_F(DriverTest, EachKindIsReadByItsSourceAndLogged) {
  const std::string file = writeFile("local.m3u", playlistText());
  const std::string url = server_.Url("/list.m3u");
  std::vector<Playlist> lists = {
      urlEntry(url),
      fileEntry(file),
      registryEntry("reg", "m3u", url),
      registryEntry("disk", "-f", file),
      registryEntry("caps", "-F", url),
      registryEntry("blank", "", server_.Url("/empty.m3u")),
  };
  std::vector<std::string> lines;
  auto [online, offline] = run(lists, lines);
  EXPECT_EQ(online, 6);
  EXPECT_EQ(offline, 0);

  // The prober's own lines are tested with the prober.
  std::vector<std::string> got =
      without(without(lines, "Check parameters"), "Checked successfully");
  // the tag file is missing: one warning, whose wording after the colon is the tag loader's
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1].rfind("Warning: all channels will be untagged due to error: ", 0), 0u) << got[1];
  got.erase(got.begin() + 1);
  const std::vector<std::string> want = {
      "6 playlists will be checked",
      "[001/006] Playlist [" + url + "]",
      "Fetching... (" + url + ")",
      "Parsing content...",
      "Parsed, checking channels (2)...",
      "[002/006] Playlist from filesystem",
      "Reading file... (" + file + ")",
      "Parsing content...",
      "Parsed, checking channels (2)...",
      "[003/006] Playlist [reg]",
      "Fetching... (" + url + ")",
      "Parsing content...",
      "Parsed, checking channels (2)...",
      "[004/006] Playlist from filesystem",
      "Reading file... (" + file + ")",
      "Parsing content...",
      "Parsed, checking channels (2)...",
      "[005/006] Playlist [caps]",
      "Fetching... (" + url + ")",
      "Parsing content...",
      "Parsed, checking channels (2)...",
      "[006/006] Playlist [blank]",
      "Fetching... (" + server_.Url("/empty.m3u") + ")",
      "Parsing content...",
      "Parsed, checking channels (0)...",
      "There are no channels to check, skipping",
  };
  EXPECT_EQ(got, want);

  for (std::size_t i = 0; i + 1 < lists.size(); ++i) {
    SCOPED_TRACE(i);
    const Playlist& p = lists[i];
    EXPECT_TRUE(p.IsOnline);
    EXPECT_EQ(p.Content, playlistText());
    ASSERT_TRUE(p.Channels.has_value());
    EXPECT_EQ(p.Channels->size(), 2u);
    EXPECT_EQ(p.OnlineCount, 2);
    EXPECT_EQ(p.OfflineCount, 0);
    EXPECT_GT(p.CheckedAt, 0);
  }
  EXPECT_EQ(lists[2].Code, "reg");
  EXPECT_EQ(lists[2].Name, "Name of reg");
  // a playlist without channels is written back, counts and time untouched
  EXPECT_TRUE(lists[5].IsOnline);
  ASSERT_TRUE(lists[5].Channels.has_value());
  EXPECT_TRUE(lists[5].Channels->empty());
  EXPECT_EQ(lists[5].CheckedAt, 0);
}

// An entry keeps the text of its last read, and a pass takes it over only
// while the file holds exactly that text: a change of the same size between
// the passes is read, and so is one after the selection's read.
TEST_F(DriverTest, FileChangedSinceTheLastReadIsReadAgain) {
  const std::string one = "#EXTM3U\n#EXTINF:-1,One\n" + server_.Url("/ts?1") + "\n";
  std::string two = one;
  two.replace(two.find("One"), 3, "Two");
  const std::string path = writeFile("p.m3u", one);
  auto [selected, err] = chanvet::playlist::MakeFromFile(path);
  ASSERT_FALSE(err) << err->Message;
  ASSERT_EQ(selected.Content, one);
  std::vector<Playlist> lists = {selected};
  std::vector<std::string> lines;
  auto titleOf = [&] {
    return lists[0].Channels && lists[0].Channels->size() == 1
               ? lists[0].Channels->begin()->second.Title
               : std::string("(no single channel)");
  };
  for (const auto& [text, title] :
       {std::pair{one, "One"}, {two, "Two"}, {two, "Two"}, {one, "One"}}) {
    writeFile("p.m3u", text);
    auto [online, offline] = run(lists, lines);
    EXPECT_EQ(online, 1);
    EXPECT_EQ(lists[0].Content, text);
    EXPECT_EQ(titleOf(), title);
  }
  // the selection's text is not taken for a file changed since
  lists = {selected};
  writeFile("p.m3u", two);
  run(lists, lines);
  EXPECT_EQ(lists[0].Content, two);
  EXPECT_EQ(titleOf(), "Two");
}

TEST_F(DriverTest, UnreadablePlaylistsLeaveTheirEntriesAsTheyWere) {
  Playlist missing = fileEntry((dir_ / "missing.m3u").string());
  Playlist gone = registryEntry("gone", "m3u", server_.Url("/nothing-here.m3u"));
  gone.Content = "old content";
  gone.CheckedAt = 42;
  std::vector<Playlist> lists = {missing, gone};
  const std::vector<Playlist> before = lists;
  std::vector<std::string> lines;
  auto [online, offline] = run(lists, lines);
  EXPECT_EQ(online, 0);
  EXPECT_EQ(offline, 2);
  EXPECT_EQ(lists, before);
  int cannot = 0;
  for (const auto& l : lines) {
    EXPECT_NE(l, "Parsing content...");
    if (l.rfind("Cannot read playlist [", 0) == 0) ++cannot;
  }
  EXPECT_EQ(cannot, 2);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) {
                           return l.rfind("Cannot read playlist [" + missing.Url + "]: ", 0) == 0;
                         }),
            lines.end());
}

// What a pass hands back besides the playlists: the channels of those read,
// and the named ones it could not read, which count only when the run named
// its playlists.
TEST_F(DriverTest, PassCountsChannelsAndUnreadableNamedPlaylists) {
  const std::string file =
      writeFile("mixed.m3u", "#EXTM3U\n#EXTINF:-1,Up\n" + server_.Url("/ts?up") +
                                 "\n#EXTINF:-1,Down\n" + server_.Url("/nothing-here") + "\n");
  struct Case {
    bool named;
    std::int64_t unusable;
  };
  const Case cases[] = {{.named = true, .unusable = 2}, {.named = false, .unusable = 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<Playlist> lists = {
        fileEntry(file),
        fileEntry((dir_ / "missing.m3u").string()),
        urlEntry(server_.Url("/list.m3u")),
        registryEntry("gone", "m3u", server_.Url("/nothing-here.m3u")),
    };
    checker::PassContext context = run_.Context();
    context.Named = c.named;
    LogCapture log;
    const checker::PassResult r = checker::CheckPlaylists(context, lists);
    EXPECT_EQ(r.Outcome, PassOutcome::Checked);
    EXPECT_EQ(r.Online, 2);
    EXPECT_EQ(r.Offline, 2);
    EXPECT_EQ(r.ChannelsOnline, 3);
    EXPECT_EQ(r.ChannelsOffline, 1);
    EXPECT_EQ(r.Unusable, c.unusable);
    EXPECT_TRUE(r.Record.Playlists.empty());  // kept only when asked for
  }
}

TEST_F(DriverTest, PositionsArePaddedToThreeDigitsAtLeast) {
  std::vector<Playlist> lists;
  for (int i = 0; i < 1000; ++i) lists.push_back(fileEntry((dir_ / "none.m3u").string()));
  std::vector<std::string> lines;
  auto [online, offline] = run(lists, lines);
  EXPECT_EQ(online, 0);
  EXPECT_EQ(offline, 1000);
  EXPECT_EQ(lines[0], "1000 playlists will be checked");
  const auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(has("[001/1000] Playlist from filesystem"));
  EXPECT_TRUE(has("[099/1000] Playlist from filesystem"));
  EXPECT_TRUE(has("[1000/1000] Playlist from filesystem"));
}

TEST_F(DriverTest, PasswordsInUrlsAreNotLogged) {
  const std::string good =
      "http://user:s3cr3t@127.0.0.1:" + std::to_string(server_.Port()) + "/list.m3u";
  const std::string bad =
      "http://user:s3cr3t@127.0.0.1:" + std::to_string(server_.Port()) + "/missing.m3u";
  std::vector<Playlist> lists = {urlEntry(good), registryEntry("r", "m3u", bad)};
  std::vector<std::string> lines;
  auto [online, offline] = run(lists, lines);
  EXPECT_EQ(online, 1);
  EXPECT_EQ(offline, 1);
  const std::string shown = "http://user:***@127.0.0.1:" + std::to_string(server_.Port());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[001/002] Playlist [" + shown + "/list.m3u]"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Fetching... (" + shown + "/missing.m3u)"),
            lines.end());
  for (const auto& l : lines) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
  // the record itself keeps the URL as given
  EXPECT_EQ(lists[0].Url, good);
}

// The rules are those of the tag file as it is at the start of each pass.
TEST_F(DriverTest, EachPassReadsTheTagFileAgain) {
  const std::string file = writeFile("tagged.m3u", playlistText());
  std::vector<Playlist> lists = {fileEntry(file)};
  const auto tagsOf = [&](const std::string& title) {
    for (const auto& [id, ch] : *lists[0].Channels)
      if (ch.Title == title) return ch.Tags ? ch.Tags->Strings() : std::vector<std::string>{};
    return std::vector<std::string>{"no such channel"};
  };
  using Tags = std::vector<std::string>;
  std::vector<std::string> lines;

  writeFile("channels.json", R"([{"title": "one", "tags": ["first"]}])");
  run(lists, lines);
  EXPECT_EQ(tagsOf("One"), Tags{"first"});
  EXPECT_EQ(tagsOf("Two"), Tags{"untagged"});

  writeFile("channels.json", R"([{"title": "two", "tags": ["second"]}])");
  run(lists, lines);
  EXPECT_EQ(tagsOf("One"), Tags{"untagged"});
  EXPECT_EQ(tagsOf("Two"), Tags{"second"});

  // a file that became unusable leaves no rules behind
  fs::remove(dir_ / "channels.json");
  run(lists, lines);
  EXPECT_EQ(tagsOf("One"), Tags{"untagged"});
  EXPECT_EQ(tagsOf("Two"), Tags{"untagged"});
}

// Pass 1 reads the playlist, pass 2 cannot: the list keeps the pass-1 result,
// and the cache gets that result with the pass-2 error and time.
TEST_F(DriverTest, SecondPassFailureKeepsFirstResultAndCachesTheWorkingCopy) {
  chanvet::testing::OwnRedis redis;
  if (!redis.running()) GTEST_SKIP() << "redis-server could not be started";
  useCache(redis);
  ASSERT_TRUE(run_.Cache.IsActive);

  const std::string file = writeFile("twice.m3u", playlistText());
  std::vector<Playlist> lists = {registryEntry("twice", "-f", file)};
  std::vector<std::string> lines;
  auto first = run(lists, lines);
  EXPECT_EQ(first, (std::pair<std::int64_t, std::int64_t>{1, 0}));
  const Playlist afterFirst = lists[0];
  ASSERT_TRUE(afterFirst.Channels.has_value());
  EXPECT_EQ(afterFirst.OnlineCount, 2);

  fs::remove(file);
  auto second = run(lists, lines);
  EXPECT_EQ(second, (std::pair<std::int64_t, std::int64_t>{0, 1}));
  EXPECT_EQ(lists[0], afterFirst);

  chanvet::testing::RawRedis raw("127.0.0.1", redis.port());
  auto stored = raw.get("twice");
  ASSERT_TRUE(stored.has_value());
  auto [cached, cachedErr] = chanvet::playlist::FromJson(*stored);
  EXPECT_FALSE(cachedErr.has_value());
  EXPECT_NE(cached.Content, afterFirst.Content);
  EXPECT_NE(cached.Content.find("twice.m3u"), std::string::npos) << cached.Content;
  EXPECT_GE(cached.CheckedAt, afterFirst.CheckedAt);
  EXPECT_EQ(cached.Channels, afterFirst.Channels);
  EXPECT_EQ(cached.OnlineCount, 2);
  EXPECT_TRUE(cached.IsOnline);
  EXPECT_EQ(cached.Name, afterFirst.Name);
}

// With --deep the deep verdict is what the cache keeps: a 200 page that is no
// stream is offline there, with its reason.
TEST_F(DriverTest, TheDeepVerdictIsCached) {
  chanvet::testing::OwnRedis redis;
  if (!redis.running()) GTEST_SKIP() << "redis-server could not be started";
  useCache(redis);
  ASSERT_TRUE(run_.Cache.IsActive);
  run_.Options.Probe.Deep = true;
  const std::string page = server_.Url("/page");
  const std::string file = writeFile("deep.m3u", "#EXTM3U\n#EXTINF:-1,Live\n" + server_.Url("/ts") +
                                                     "\n#EXTINF:-1,Page\n" + page + "\n");
  std::vector<Playlist> lists = {registryEntry("deep", "-f", file)};
  std::vector<std::string> lines;
  run(lists, lines);
  EXPECT_EQ(lists[0].OnlineCount, 1);
  EXPECT_EQ(lists[0].OfflineCount, 1);

  chanvet::testing::RawRedis raw("127.0.0.1", redis.port());
  auto stored = raw.get("deep");
  ASSERT_TRUE(stored.has_value());
  auto [cached, cachedErr] = chanvet::playlist::FromJson(*stored);
  ASSERT_FALSE(cachedErr.has_value());
  EXPECT_EQ(cached.OnlineCount, 1);
  const auto* ch = cached.Channels->find(chanvet::utils::Md5str(page));
  ASSERT_NE(ch, nullptr);
  EXPECT_FALSE(ch->IsOnline);
  EXPECT_EQ(ch->Status, 206);  // the page's first 512 bytes
  EXPECT_EQ(ch->Error, "not-a-stream: " + page + ": its first bytes are no media");
}

// `text` with the digits after each `prefix` (elapsed seconds, Unix times)
// as "%T".
std::string maskedAfter(std::string text, std::string_view prefix) {
  for (std::size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at + 1)) {
    std::size_t end = at + prefix.size();
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.'))
      ++end;
    text.replace(at + prefix.size(), end - at - prefix.size(), "%T");
  }
  return text;
}

// Playlists whose automatic time limits differ (2 channels: 8 s, 12: 7 s)
// share a pool, a probe run for each limit: log, results and counts are
// those of one after another.
TEST_F(DriverTest, PoolOfMixedTimeLimitsKeepsTheOrder) {
  std::string twelve = "#EXTM3U\n";
  for (int i = 0; i < 12; ++i)
    twelve += "#EXTINF:-1,Ch " + std::to_string(i) + "\n" +
              server_.Url(i == 5 ? "/no-such-stream" : "/ts?" + std::to_string(i)) + "\n";
  const std::string two = writeFile("two.m3u", playlistText());
  const std::string many = writeFile("twelve.m3u", twelve);
  const std::string url = server_.Url("/list.m3u");
  auto lists = [&] {
    return std::vector<Playlist>{
        fileEntry(two),
        fileEntry(many),
        registryEntry("reg", "m3u", url),
        registryEntry("gone", "m3u", server_.Url("/nothing-here.m3u")),
        registryEntry("blank", "", server_.Url("/empty.m3u")),
        fileEntry(many),
        fileEntry(two),
    };
  };
  run_.Options.Probe.Parallel = 4;  // the test server queues few connections
  struct Seen {
    std::vector<std::string> lines;
    std::vector<std::string> json;
    std::int64_t online = 0, offline = 0, channelsOnline = 0, channelsOffline = 0;
  };
  auto check = [&](std::uint64_t width) {
    run_.Options.Probe.ParallelPlaylists = width;
    std::vector<Playlist> pass = lists();
    Seen seen;
    LogCapture log;
    const checker::PassResult result = checker::CheckPlaylists(run_.Context(), pass);
    for (const std::string& line : log.Lines())
      seen.lines.push_back(maskedAfter(line, "elapsedTime="));
    for (const Playlist& p : pass)
      seen.json.push_back(maskedAfter(chanvet::playlist::ToJson(p), "\"checkedAt\":"));
    seen.online = result.Online;
    seen.offline = result.Offline;
    seen.channelsOnline = result.ChannelsOnline;
    seen.channelsOffline = result.ChannelsOffline;
    return seen;
  };
  const Seen one = check(1);
  EXPECT_EQ(one.online, 6);
  EXPECT_EQ(one.offline, 1);
  EXPECT_EQ(one.channelsOnline, 2 + 11 + 2 + 11 + 2);
  EXPECT_EQ(one.channelsOffline, 2);
  for (std::uint64_t width : {0u, 2u, 3u}) {
    SCOPED_TRACE(width);
    const Seen pooled = check(width);
    EXPECT_EQ(pooled.lines, one.lines);
    EXPECT_EQ(pooled.json, one.json);
    EXPECT_EQ(pooled.online, one.online);
    EXPECT_EQ(pooled.offline, one.offline);
    EXPECT_EQ(pooled.channelsOnline, one.channelsOnline);
    EXPECT_EQ(pooled.channelsOffline, one.channelsOffline);
  }
}

// The record keeps the time limit each playlist's probes had (summary.md's
// note on time-outs names it), in a pool as one after another.
TEST_F(DriverTest, RecordKeepsEachPlaylistsTimeLimit) {
  std::string twelve = "#EXTM3U\n";
  for (int i = 0; i < 12; ++i)
    twelve += "#EXTINF:-1,Ch " + std::to_string(i) + "\n" +
              server_.Url("/ts?" + std::to_string(i)) + "\n";
  const std::string two = writeFile("two.m3u", playlistText());
  const std::string many = writeFile("twelve.m3u", twelve);
  run_.Options.Probe.Parallel = 4;
  for (std::uint64_t width : {1u, 0u}) {
    SCOPED_TRACE(width);
    run_.Options.Probe.ParallelPlaylists = width;
    std::vector<Playlist> lists = {fileEntry(two), fileEntry(many),
                                   registryEntry("blank", "", server_.Url("/empty.m3u"))};
    checker::PassContext ctx = run_.Context();
    ctx.KeepRecord = true;
    LogCapture log;
    const checker::PassResult result = checker::CheckPlaylists(ctx, lists);
    ASSERT_EQ(result.Record.Playlists.size(), 3u);
    EXPECT_EQ(result.Record.Playlists[0].LimitMs, 8000);
    EXPECT_EQ(result.Record.Playlists[1].LimitMs, 7000);
    EXPECT_EQ(result.Record.Playlists[2].LimitMs, 0);  // nothing probed
  }
}

// The pool's probes run under the caps of one playlist's: --parallel and
// --per-host count across its playlists, also when their time limits differ
// (four of 5 channels: 8 s, one of 12: 7 s); without caps the playlists,
// and the runs of the two limits, share the slots.
TEST_F(DriverTest, PoolKeepsTheCapsAcrossItsPlaylists) {
  struct Case {
    std::uint64_t parallel, perHost;
    std::size_t atMost;
  } cases[] = {{0, 2, 2}, {3, 0, 3}, {0, 0, 32}};
  run_.Options.Probe.ParallelPlaylists = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel) + " " + std::to_string(c.perHost));
    chanvet::testing::CountingServer slow([](const chanvet::testing::CountingServer::Request&) {
      return chanvet::testing::CountingServer::Reply::Bytes(
          chanvet::testing::rawResponse(206, "video/mp2t", tsBytes(512)),
          std::chrono::milliseconds(200));
    });
    std::vector<Playlist> lists;
    for (int p = 0; p < 5; ++p) {
      std::string text = "#EXTM3U\n";
      for (int i = 0; i < (p == 2 ? 12 : 5); ++i)
        text += "#EXTINF:-1,C" + std::to_string(i) + "\n" +
                slow.Url("/" + std::to_string(p) + "/" + std::to_string(i)) + "\n";
      lists.push_back(fileEntry(writeFile("p" + std::to_string(p) + ".m3u", text)));
    }
    run_.Options.Probe.Parallel = c.parallel;
    run_.Options.Probe.PerHost = c.perHost;
    std::vector<std::string> lines;
    auto [online, offline] = run(lists, lines);
    EXPECT_EQ(online, 5);
    for (const Playlist& p : lists) EXPECT_EQ(p.OnlineCount, p.Channels->size());
    EXPECT_LE(slow.Peak(), c.atMost);
    if (c.atMost == 32) {
      EXPECT_GT(slow.Peak(), 20u) << "the runs of both limits share the pool";
    }
  }
}

// The run loop ends the run on this outcome; the built program's status and
// output for it are tested with the binary.
TEST(DriverEmpty, EmptyListLogsOneLineAndChecksNothing) {
  TestRun run;
  run.Options.Inputs.TagsPath = "/nonexistent/channels.json";  // never read: no warning either
  std::string logged;
  chanvet::logger::SetSinkForTesting([&](std::string_view line) { logged.append(line); });
  std::vector<Playlist> none;
  const checker::PassResult result = checker::CheckPlaylists(run.Context(), none);
  chanvet::logger::SetSinkForTesting({});
  EXPECT_EQ(result.Outcome, PassOutcome::NothingToCheck);
  EXPECT_EQ(result.Online, 0);
  EXPECT_EQ(result.Offline, 0);
  EXPECT_TRUE(none.empty());
  EXPECT_THAT(logged, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:"
                                              "[0-9]{2} There are no playlists to check\n"));
}

}  // namespace
