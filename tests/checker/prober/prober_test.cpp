/*
 * Runs CheckChannels against servers on this machine and compares the returned playlist, the facts
 * kept beside it and the log with what is expected. Most tests build channels, key them by a hash
 * of their URL in a playlist, run the check, then look the results up by URL or by position.
 * ProberTest shares one HTTP server whose routes stand for different kinds of answer and whose
 * logger records the requests under a mutex. Raw canned answers, real proxies and a bulk server
 * cover what that server cannot produce. Smaller tests call the `detail` functions directly, and
 * the last ones start the built program under a limit on open files.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "checker/probe_plan.hpp"
#include "checker/prober.hpp"
#include "http/transport.hpp"
#include "support/bulk_server.hpp"
#include "support/canned_server.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/program.hpp"
#include "support/run_context.hpp"
#include "support/sockets.hpp"
#include "support/env.hpp"
#include "support/tinyproxy.hpp"
#include "utils/utils.hpp"

namespace {

using chanvet::playlist::Channel;
using chanvet::playlist::ChannelMap;
using chanvet::playlist::Playlist;
namespace checker = chanvet::checker;
namespace detail = chanvet::checker::detail;
using chanvet::testing::BulkServer;
using chanvet::testing::CannedServer;
using chanvet::testing::LocalServer;
using chanvet::testing::LogCapture;
using chanvet::testing::rawResponse;
using chanvet::testing::refusedPort;
using chanvet::testing::SilentServer;
using chanvet::testing::TestRun;
using chanvet::testing::tsBytes;

// The Id is the MD5 of the URL, so a test needs distinct URLs: two channels with the same one
// would share an Id and become a single entry in makePlaylist.
Channel makeChannel(const std::string& title, const std::string& url) {
  Channel ch;
  ch.Id = chanvet::utils::Md5str(url);
  ch.Title = title;
  ch.URL = url;
  ch.Attributes.emplace();
  return ch;
}

// Tests that read facts by index rely on the map keeping the order of `channels`; they assert the
// URL at each position before they trust the index.
Playlist makePlaylist(const std::vector<Channel>& channels) {
  Playlist pls;
  pls.Code = "code";
  pls.Url = "http://example.invalid/list.m3u";
  pls.Source = "-u";
  pls.IsOnline = true;
  pls.Channels.emplace();
  for (const auto& ch : channels) pls.Channels->insert_or_assign(ch.Id, ch);
  return pls;
}

// Hashes the URL again to find the entry, and throws on a miss so that the test fails with the URL
// in its message. The reference points into `pls`, which has to outlive it.
const Channel& channelOf(const Playlist& pls, const std::string& url) {
  const Channel* ch = pls.Channels->find(chanvet::utils::Md5str(url));
  if (ch == nullptr) throw std::runtime_error("no channel for " + url);
  return *ch;
}

// `line` is `prefix` followed by an elapsed time such as "0.52s".
bool isSummary(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  std::string_view t = line.substr(prefix.size());
  const std::size_t dot = t.find('.');
  // For "0.52s" the dot is at 1 and the size is 5, which is dot + 4: the dot, two decimals and the
  // `s`. An elapsed time without a digit before the dot, or with another number of decimals, is
  // turned down here.
  if (dot == 0 || dot == std::string_view::npos || t.size() != dot + 4 || t.back() != 's')
    return false;
  // The loop stops short of the last character, the `s` already checked above, and steps over the
  // dot, so what remains must be digits.
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    if (i != dot && (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

// One request as the server received it. A header that was not sent reads as an empty string.
struct Seen {
  std::string Path;
  std::string Range;
  std::string UserAgent;
  std::string AcceptEncoding;
};

class ProberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // One request per connection: the probes of a call all start at once, and a
    // kept-alive idle connection would hold a server thread.
    s.set_keep_alive_max_count(1);
    // The logger runs on the server's threads, while the test reads the list from its own, hence
    // the lock here and in seen().
    s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.get_header_value("Range"), req.get_header_value("User-Agent"),
                       req.get_header_value("Accept-Encoding")});
    });
    s.Get("/ts", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content(tsBytes(512), "video/mp2t");
    });
    // An error status with a playlist as its body: the channel is expected to be online, since for
    // such a status the body decides.
    s.Get("/m3u403", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("#EXTM3U\n#EXTINF:-1,x\nhttp://a/b\n", "text/plain");
    });
    s.Get("/html404", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(longPage_, "text/html");
    });
    // Differs from /mpd404 in the case of the element name alone, and that turns the expected
    // result from online to offline.
    s.Get("/mpdlower404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<?xml version=\"1.0\"?><mpd type=\"static\"></mpd>", "application/dash+xml");
    });
    s.Get("/mpd404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<?xml version=\"1.0\"?><MPD type=\"static\"></MPD>", "application/dash+xml");
    });
    s.Get("/empty500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("", "text/plain");
    });
    // Declared as HTML but filled with transport stream bytes, so a check that went by the
    // declared type would call it offline.
    s.Get("/binary404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(tsBytes(400), "text/html");
    });
    s.Get("/mp4410", [](const httplib::Request&, httplib::Response& res) {
      res.status = 410;
      // The length is passed because the text starts with a zero byte, at which a plain C string
      // would end. The literal is split after \x18 because the `f` of `ftyp` is a hex digit and
      // would be read as part of the escape. 4 size bytes, `ftyp`, `mp42`, 4 zero bytes and
      // `mp42isom` make 24, which is also 0x18.
      res.set_content(std::string("\0\0\0\x18"
                                  "ftypmp42\0\0\0\0mp42isom",
                                  24),
                      "text/plain");
    });
    // /hop/3 leads to /hop/2, /hop/1 and then /ts: three redirects and a fourth request that gets
    // the stream.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n > 1 ? "/hop/" + std::to_string(n - 1) : "/ts", 302);
    });
    // The number grows with each hop, so no address comes twice and a search for repeated
    // addresses would not end the chain; a limit on the number of redirects has to.
    s.Get(R"(/loop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++loopHits_;
      res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 301);
    });
    // The provider writes another 16384 bytes whenever it is called and does not mark the body as
    // done. The transfer therefore ends when the client stops reading, not when the server runs
    // out.
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::string chunk(16384, 'A');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // The Location points at a page that would be offline, so a client that followed it would show
    // up as a wrong status and a wrong verdict.
    s.Get("/choice300", [](const httplib::Request&, httplib::Response& res) {
      res.status = 300;
      res.set_header("Location", "/html404");
      res.set_content("<html>pick one</html>", "text/html");
    });
    // The body is exactly as long as the part that is kept, the edge at which an off-by-one cut
    // would lose or add a byte.
    s.Get("/exact512", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(512, 'B'), "text/plain");
    });
    server_.Start();
  }

  // The handlers use members declared after `server_`, which are destroyed before it, so the
  // server is stopped here and not left to its destructor.
  void TearDown() override { server_.Stop(); }

  // Hands out a copy taken under the lock, so the caller can walk it while the server may still be
  // logging.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::string longPage_ = [] {
    // Starts at 12 characters and grows by 16 at a time: 125 rounds give 2012, well beyond the 512
    // that an offline channel keeps as its error text.
    std::string p = "<html><body>";
    while (p.size() < 2000) p += "not found here, ";
    return p;
  }();
  TestRun run_;  // default options, no cache, no rules
  LocalServer server_{16};
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Raised by handlers on several server threads, hence atomic.
  std::atomic<int> loopHits_{0};
};

// Fields the tests prefill, to see which ones an outcome leaves alone.
constexpr std::int64_t kPriorStatus = 777;
const char* const kPriorType = "prior/type";
const char* const kPriorError = "prior error";

// What one channel should look like after the check. `checkedAtSet` is false where CheckedAt
// should stay 0.
struct Row {
  std::string name;
  std::string url;
  bool isOnline;
  std::int64_t status;
  std::string contentType;
  std::string error;
  bool checkedAtSet;
};

TEST_F(ProberTest, EveryOutcomeSetsItsFields) {
  // The type is expected to end up empty, so an answer without a Content-Type clears the prefilled
  // value instead of leaving it.
  CannedServer noType(
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 188\r\nConnection: close\r\n\r\n" +
      tsBytes(188));
  // Two Content-Type headers, the first with blanks around its value: the first one wins and is
  // trimmed.
  CannedServer twoTypes(
      "HTTP/1.1 200 OK\r\nContent-Type:  video/mp2t \r\nContent-Type: text/html\r\n"
      "Content-Length: 2\r\nConnection: close\r\n\r\nok");
  // cpp-httplib answers a ranged GET of a 200 with 206 itself
  CannedServer html200(rawResponse(200, "text/html", "<html><body>error page</body></html>"));
  // 300 and 304 are answers even with a Location (only 301, 302, 303, 307 and
  // 308 redirect); following them would end at the 404 behind the Location.
  CannedServer notModified("HTTP/1.1 304 Not Modified\r\nLocation: " + server_.Url("/html404") +
                           "\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
  // This channel ends by running into the time limit. For 22 channels that limit is 7 seconds (10
  // and 99 channels both give 7 in the CalcParameters table), so the test takes at least about
  // that long.
  SilentServer silent;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/live";

  // Three patterns run through the table. An online answer replaces status and type but leaves
  // Error alone. An offline answer also replaces Error with at most the first 512 bytes of the
  // body, which is the empty string for the 500. Where no final answer came, all three prefilled
  // values survive. A URL without a scheme still gets its CheckedAt, while the one with a blank in
  // its host name does not.
  const std::vector<Row> rows = {
      {"206 stream", server_.Url("/ts"), true, 206, "video/mp2t", kPriorError, true},
      {"no declared type", noType.Url("/x"), true, 206, "", kPriorError, true},
      {"first declared type", twoTypes.Url("/x"), true, 200, "video/mp2t", kPriorError, true},
      {"200 html page", html200.Url("/x"), true, 200, "text/html", kPriorError, true},
      {"403 playlist body", server_.Url("/m3u403"), true, 403, "text/plain", kPriorError, true},
      {"404 binary body", server_.Url("/binary404"), true, 404, "text/html", kPriorError, true},
      {"410 mp4 body", server_.Url("/mp4410"), true, 410, "text/plain", kPriorError, true},
      {"404 MPD marker", server_.Url("/mpd404"), true, 404, "application/dash+xml", kPriorError,
       true},
      {"redirects then 206", server_.Url("/hop/3"), true, 206, "video/mp2t", kPriorError, true},
      {"300 with a Location", server_.Url("/choice300"), true, 300, "text/html", kPriorError, true},
      {"304 with a Location", notModified.Url("/x"), true, 304, "video/mp2t", kPriorError, true},
      {"404 html page", server_.Url("/html404"), false, 404, "text/html", longPage_.substr(0, 512),
       true},
      {"404 lower-case mpd", server_.Url("/mpdlower404"), false, 404, "application/dash+xml",
       "<?xml version=\"1.0\"?><mpd type=\"static\"></mpd>", true},
      {"500 empty body", server_.Url("/empty500"), false, 500, "text/plain", "", true},
      {"404 exactly 512 bytes", server_.Url("/exact512"), false, 404, "text/plain",
       std::string(512, 'B'), true},
      {"range ignored, endless body", server_.Url("/endless"), false, 404, "text/plain",
       std::string(512, 'A'), true},
      {"refused", refused, false, kPriorStatus, kPriorType, kPriorError, true},
      {"never answers", silent.Url("/live"), false, kPriorStatus, kPriorType, kPriorError, true},
      {"endless redirects", server_.Url("/loop/0"), false, kPriorStatus, kPriorType, kPriorError,
       true},
      {"ftp scheme", "ftp://127.0.0.1/stream", false, kPriorStatus, kPriorType, kPriorError, true},
      // a line such as http//host/x is a URL without a scheme: sent, refused
      {"no scheme", "http//127.0.0.1/live", false, kPriorStatus, kPriorType, kPriorError, true},
      {"blank in host name", "http://exa mple.com/live", false, kPriorStatus, kPriorType,
       kPriorError, false},
  };

  std::vector<Channel> channels;
  for (const auto& r : rows) {
    Channel ch = makeChannel(r.name, r.url);
    ch.Status = kPriorStatus;
    ch.ContentType = kPriorType;
    ch.Error = kPriorError;
    channels.push_back(ch);
  }
  Playlist in = makePlaylist(channels);
  // A stale count that the check has to replace; adding to it would break the comparison with
  // `online` below.
  in.OnlineCount = 99;
  Playlist out = checker::CheckChannels(run_.Context(), in);

  std::int64_t online = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Channel& ch = channelOf(out, r.url);
    EXPECT_EQ(ch.IsOnline, r.isOnline);
    EXPECT_EQ(ch.Status, r.status);
    EXPECT_EQ(ch.ContentType, r.contentType);
    EXPECT_EQ(ch.Error, r.error);
    if (r.checkedAtSet) {
      EXPECT_GT(ch.CheckedAt, 1700000000);
    } else {
      EXPECT_EQ(ch.CheckedAt, 0);
    }
    // No rules are loaded, so the channels fall back to the one tag `untagged`. The assertion
    // guards the dereference on the next line.
    ASSERT_TRUE(ch.Tags.has_value());
    EXPECT_EQ(*ch.Tags, std::vector<std::string>{"untagged"});
    EXPECT_EQ(ch.Title, r.name);
    EXPECT_EQ(ch.URL, r.url);
    online += r.isOnline ? 1 : 0;
  }
  EXPECT_EQ(out.OnlineCount, online);
  EXPECT_EQ(out.OfflineCount, static_cast<std::int64_t>(rows.size()) - online);
  EXPECT_GT(out.CheckedAt, 1700000000);
  EXPECT_EQ(out.Code, in.Code);
  EXPECT_EQ(out.Url, in.Url);
  EXPECT_TRUE(out.IsOnline);
  EXPECT_EQ(out.Channels->size(), rows.size());

  // The tenth redirect answer in a row fails the send: ten requests reached the server.
  EXPECT_EQ(loopHits_.load(), 10);

  // Every request, redirect hops included, carried the two headers and no
  // request for a compressed form.
  const auto requests = seen();
  ASSERT_FALSE(requests.empty());
  int hops = 0;
  for (const auto& s : requests) {
    SCOPED_TRACE(s.Path);
    // Both ends of a byte range are included, so 0-511 asks for 512 bytes, the same number as the
    // error text is cut to.
    EXPECT_EQ(s.Range, "bytes=0-511");
    EXPECT_EQ(s.UserAgent, "Mozilla/5.0 WINK/1.31.1 (AndroidTV/9) HlsWinkPlayer");
    EXPECT_EQ(s.AcceptEncoding, "");
    if (s.Path.rfind("/hop/", 0) == 0) ++hops;
  }
  // /hop/3, /hop/2 and /hop/1; the final /ts request does not carry the prefix.
  EXPECT_EQ(hops, 3);
}

// The facts kept beside the report: a reason for every outcome, whether an
// answer came, the time the request took.
TEST_F(ProberTest, EveryOutcomeGetsItsReason) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/live";
  // `answered` is about a final answer: the endless redirects count as unanswered although the
  // server replied ten times.
  struct FactRow {
    const char* name;
    std::string url;
    checker::Reason why;
    bool answered;
    bool timed;  // a transfer ran, so it has a time
  };
  // The ftp and unknown-scheme rows still have a time, whereas the two BadUrl rows have none and
  // keep -1. A maintainer who moves a URL check ahead of the transfer would change which group a
  // row belongs to.
  const std::vector<FactRow> rows = {
      {"206 stream", server_.Url("/ts"), checker::Reason::Ok, true, true},
      {"403 playlist body", server_.Url("/m3u403"), checker::Reason::Ok, true, true},
      {"404 html page", server_.Url("/html404"), checker::Reason::HttpStatus, true, true},
      {"refused", refused, checker::Reason::Refused, false, true},
      {"endless redirects", server_.Url("/loop/0"), checker::Reason::TooManyRedirects, false, true},
      {"ftp scheme", "ftp://127.0.0.1/stream", checker::Reason::UnsupportedScheme, false, true},
      {"unknown scheme", "httpx://127.0.0.1/stream", checker::Reason::UnsupportedScheme, false,
       true},
      {"no scheme", "http//127.0.0.1/live", checker::Reason::BadUrl, false, false},
      {"blank in host name", "http://exa mple.com/live", checker::Reason::BadUrl, false, false},
      {"name that does not resolve", "http://nowhere.invalid/live", checker::Reason::Dns, false,
       true},
  };
  std::vector<Channel> channels;
  for (const auto& r : rows) channels.push_back(makeChannel(r.name, r.url));
  Playlist in = makePlaylist(channels);
  std::vector<checker::ProbeFact> facts;
  Playlist out = checker::CheckChannels(run_.Context(), in, nullptr, &facts);
  // Stops the test before the loop, which indexes `facts` by row.
  ASSERT_EQ(facts.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    // facts go by the channel's position in the map
    ASSERT_EQ(out.Channels->valueAt(i).URL, r.url);
    EXPECT_EQ(checker::ReasonName(facts[i].Why), checker::ReasonName(r.why));
    EXPECT_EQ(facts[i].Answered, r.answered);
    if (r.timed) {
      EXPECT_GE(facts[i].Ms, 0);
      // Ten channels get a limit of 7 seconds, so this bound leaves a second to spare.
      EXPECT_LT(facts[i].Ms, 8000);
    } else {
      EXPECT_EQ(facts[i].Ms, -1);
    }
    // Ok and online go together: any other reason means an offline channel.
    EXPECT_EQ(out.Channels->valueAt(i).IsOnline, r.why == checker::Reason::Ok);
  }
}

// An answer that is no HTTP at all is the server's bad answer, whatever code
// libcurl gives it; only a URL with a scheme other than http and https (a
// redirect's included) is an unsupported scheme.
TEST_F(ProberTest, AnswersThatAreNoHttpAreBadAnswers) {
  CannedServer raw;
  raw.Answer("/ssh", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
  raw.Answer("/abc", "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nhi");
  raw.Answer("/version", "HTTP/9.9 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  raw.Answer("/four-digits", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nhi");
  raw.Answer("/html", "<html><body>no status line</body></html>\n");
  raw.Answer("/to-ftp",
             "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
  // The redirect itself is well formed; the reason comes from what its target sends. /to-ftp
  // follows the same idea, with a target whose scheme cannot be used.
  raw.Answer("/to-ssh", "HTTP/1.1 302 Found\r\nLocation: /ssh\r\nContent-Length: 0\r\n\r\n");
  struct Row {
    const char* path;
    checker::Reason why;
  };
  const Row rows[] = {
      {"/ssh", checker::Reason::BadAnswer},
      {"/abc", checker::Reason::BadAnswer},
      {"/version", checker::Reason::BadAnswer},
      {"/four-digits", checker::Reason::BadAnswer},
      {"/html", checker::Reason::BadAnswer},
      {"/to-ssh", checker::Reason::BadAnswer},
      {"/to-ftp", checker::Reason::UnsupportedScheme},
  };
  std::vector<Channel> channels;
  for (const Row& r : rows) channels.push_back(makeChannel(r.path, raw.Url(r.path)));
  // and the same URL with the scheme in capitals, and with one slash: libcurl
  // takes both as http
  std::string upper = raw.Url("/ssh");
  // Replaces the four letters of `http` and leaves the colon and the rest as they are.
  upper.replace(0, 4, "HTTP");
  channels.push_back(makeChannel("upper", upper));
  std::string oneSlash = raw.Url("/ssh");
  // Index 5 is the first slash after `http:`, so one of the two slashes goes.
  oneSlash.erase(5, 1);
  channels.push_back(makeChannel("one slash", oneSlash));
  Playlist in = makePlaylist(channels);
  std::vector<checker::ProbeFact> facts;
  Playlist out = checker::CheckChannels(run_.Context(), in, nullptr, &facts);
  ASSERT_EQ(facts.size(), channels.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const Channel& ch = out.Channels->valueAt(i);
    SCOPED_TRACE(ch.URL);
    // The default covers the two altered URLs, which match no row in the table; their answer is
    // that of /ssh.
    checker::Reason want = checker::Reason::BadAnswer;
    for (const Row& r : rows)
      if (ch.URL == raw.Url(r.path)) want = r.why;
    EXPECT_EQ(checker::ReasonName(facts[i].Why), checker::ReasonName(want));
    // Bytes did arrive, but without a usable HTTP answer the channel counts as unanswered.
    EXPECT_FALSE(facts[i].Answered);
    EXPECT_FALSE(ch.IsOnline);
  }
}

// A proxy that will not open the tunnel to an https host is the proxy's
// doing, not a broken connection: a real tinyproxy that takes CONNECT to port
// 443 only refuses the tunnel (403), one with a password asks for it (407),
// and a server of the test's own answers CONNECT with 501 (a web server
// named as the proxy). A plain http request through the proxy gets the
// proxy's answer as its own, 407 included.
TEST_F(ProberTest, AProxyThatRefusesTheTunnelIsNamed) {
  chanvet::testing::OwnTinyproxy onlyTo443({"ConnectPort 443"});
  chanvet::testing::OwnTinyproxy withPassword({"BasicAuth user secret"});
  ASSERT_TRUE(onlyTo443.running() && withPassword.running())
      << "tinyproxy did not start (scripts/setup test installs it)";
  // For CONNECT requests the canned answers are looked up by host and port, not by path.
  CannedServer noConnect;
  noConnect.Answer("tv.example:443", "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n");
  noConnect.Answer("tv.example:8443",
                   "HTTP/1.1 200 Connection established\r\n\r\nSSH-2.0-OpenSSH_9.2p1\r\n");

  struct Row {
    const char* name;
    std::string proxy;
    std::string url;
    checker::Reason why;
    long status;
  };
  // The server behind this address speaks plain HTTP. That does not matter for the https rows,
  // because the proxy turns the tunnel down before any TLS begins.
  const std::string origin = "127.0.0.1:" + std::to_string(server_.Port());
  const std::vector<Row> rows = {
      {"tunnel to another port than 443", onlyTo443.Url(), "https://" + origin + "/ts",
       checker::Reason::ProxyRefused, 0},
      {"tunnel without the password", withPassword.Url(), "https://" + origin + "/ts",
       checker::Reason::ProxyAuth, 0},
      {"CONNECT not implemented", noConnect.Url(""), "https://tv.example/live",
       checker::Reason::ProxyRefused, 0},
      // a tunnel that opened: what breaks after it is no refusal of the proxy's
      {"tunnel opened, then no TLS", noConnect.Url(""), "https://tv.example:8443/live",
       checker::Reason::Tls, 0},
      {"plain request without the password", withPassword.Url(), server_.Url("/ts"),
       checker::Reason::HttpStatus, 407},
      {"plain request through the proxy", onlyTo443.Url(), server_.Url("/ts"), checker::Reason::Ok,
       206},
  };
  // Declared before the ScopedEnv objects, so its destructor runs after theirs and the reload
  // picks up the environment as they leave it. It also runs when an assertion returns from the
  // test early.
  struct Reload {
    ~Reload() { chanvet::http::ReloadEnvironmentForTesting(); }
  } reload;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    chanvet::testing::ScopedEnv env;
    // The no_proxy variables are removed because an entry for the local host would send the
    // requests around the proxy under test.
    env.Set("http_proxy", r.proxy).Set("https_proxy", r.proxy).Unset("no_proxy").Unset("NO_PROXY");
    // Has to come after the variables are set and before the check, so that the check works with
    // this row's proxy.
    chanvet::http::ReloadEnvironmentForTesting();
    Playlist in = makePlaylist({makeChannel(r.name, r.url)});
    std::vector<checker::ProbeFact> facts;
    Playlist out = checker::CheckChannels(run_.Context(), in, nullptr, &facts);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(checker::ReasonName(facts[0].Why), checker::ReasonName(r.why));
    // A failed tunnel leaves the status at 0 even though the proxy sent 403, 407 or 501: that
    // number is not the channel's. For a plain request it is, hence 407 and 206.
    EXPECT_EQ(out.Channels->valueAt(0).Status, r.status);
    EXPECT_EQ(out.Channels->valueAt(0).IsOnline, r.why == checker::Reason::Ok);
  }

  // With retries, a refusal is final; a proxy that is busy (503) is asked again.
  noConnect.Answer("busy.example:443",
                   "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
  run_.Options.Probe.Retries = 1;
  chanvet::testing::ScopedEnv env;
  env.Set("https_proxy", noConnect.Url("")).Unset("no_proxy").Unset("NO_PROXY");
  chanvet::http::ReloadEnvironmentForTesting();
  // The loop above already asked for tv.example:443, so the counts below start from this position
  // in the list.
  const std::size_t before = noConnect.Targets().size();
  Playlist in = makePlaylist({makeChannel("refused", "https://tv.example/again"),
                              makeChannel("busy", "https://busy.example/live")});
  std::vector<checker::ProbeFact> facts;
  checker::CheckChannels(run_.Context(), in, nullptr, &facts);
  ASSERT_EQ(facts.size(), 2u);
  // Both channels end with the same reason; the number of attempts is what tells a final refusal
  // from a busy proxy.
  EXPECT_EQ(checker::ReasonName(facts[0].Why), "proxy-refused");
  EXPECT_EQ(checker::ReasonName(facts[1].Why), "proxy-refused");
  const auto targets = noConnect.Targets();
  EXPECT_EQ(std::count(targets.begin() + static_cast<std::ptrdiff_t>(before), targets.end(),
                       "tv.example:443"),
            1);
  // The first attempt and one retry, as Retries is 1.
  EXPECT_EQ(std::count(targets.begin() + static_cast<std::ptrdiff_t>(before), targets.end(),
                       "busy.example:443"),
            2);
}

TEST_F(ProberTest, VerboseLinesComeInWholeGroupsFromTheCollector) {
  run_.Options.Verbose = true;
  chanvet::tagfile::TagBlock rule;
  // Expected to match the title 'World News', so the match ignores case and need not cover the
  // whole title.
  rule.Title = "news";
  rule.Tags = {"news", "hd"};
  run_.SetRules({rule});

  const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/live";
  Playlist in =
      makePlaylist({makeChannel("World News", server_.Url("/ts")),
                    makeChannel("Gone", server_.Url("/html404")), makeChannel("Dead", refused)});
  Playlist out;
  std::vector<std::string> lines;
  {
    LogCapture log;
    out = checker::CheckChannels(run_.Context(), in);
    // The lines are copied out before the capture goes out of scope at the closing brace.
    lines = log.Lines();
  }
  // One line of parameters, four lines for each of the three channels and one summary: 14.
  ASSERT_EQ(lines.size(), 1u + 3 * 4 + 1);
  EXPECT_EQ(lines.front(), "Check parameters calculated count=3 timeout=8.00s routines=3");
  EXPECT_TRUE(isSummary(lines.back(),
                        "Checked successfully! online=1 onlinePercent=33.33% "
                        "offline=2 offlinePercent=66.67% elapsedTime="))
      << lines.back();

  // Which probe finishes first is not fixed, so the groups are filed by title. The number in the
  // brackets counts the groups as they are printed, not the channels of the playlist.
  std::map<std::string, std::vector<std::string>> groups;
  for (std::size_t g = 0; g < 3; ++g) {
    const std::size_t at = 1 + g * 4;
    char want[32];
    // Pads the number to three digits: "[001/003] " for the first group.
    std::snprintf(want, sizeof want, "[%.3zu/003] ", g + 1);
    ASSERT_EQ(lines[at].rfind(want, 0), 0u) << lines[at];
    // Takes what follows the first quote and then drops the closing one, so a group's first line
    // has to end with the quoted title.
    std::string title = lines[at].substr(lines[at].find('\'') + 1);
    title.pop_back();
    groups[title] = {lines[at], lines[at + 1], lines[at + 2], lines[at + 3]};
  }
  // Three different titles, so no group overwrote another. The lookups below use operator[], which
  // would quietly add an empty group for a missing title.
  ASSERT_EQ(groups.size(), 3u);

  const auto& news = groups["World News"];
  EXPECT_NE(news[0].find("] ONLINE 'World News'"), std::string::npos);
  EXPECT_EQ(news[1], "> Id: " + chanvet::utils::Md5str(server_.Url("/ts")));
  EXPECT_EQ(news[2], "> Tags: news,hd");
  // The fourth line depends on the outcome: the type for an online channel, the status for an
  // answer that is no stream, the error where no answer came.
  EXPECT_EQ(news[3], "> MimeType: video/mp2t");

  const auto& gone = groups["Gone"];
  EXPECT_NE(gone[0].find("] OFFLINE 'Gone'"), std::string::npos);
  EXPECT_EQ(gone[1], "> Id: " + chanvet::utils::Md5str(server_.Url("/html404")));
  EXPECT_EQ(gone[2], "> Tags: untagged");
  EXPECT_EQ(gone[3], "> Status: 404");

  const auto& dead = groups["Dead"];
  EXPECT_NE(dead[0].find("] ERROR 'Dead'"), std::string::npos);
  EXPECT_EQ(dead[2], "> Tags: untagged");
  EXPECT_EQ(dead[3].rfind("> Error: Get \"" + refused + "\": ", 0), 0u) << dead[3];
  // Leaves out the first letter so that both "Connect" and "connect" in the library's message fit.
  EXPECT_NE(dead[3].find("onnect"), std::string::npos) << dead[3];
  // The failure is only shown, never stored.
  EXPECT_EQ(channelOf(out, refused).Error, "");
  EXPECT_EQ(*channelOf(out, server_.Url("/ts")).Tags, (std::vector<std::string>{"news", "hd"}));
}

// The second channel has a blank in its host name and is not sent, yet it is counted: 1 of 2
// offline gives the 50.00%.
TEST_F(ProberTest, QuietRunLogsOnlyParametersAndSummary) {
  Playlist in = makePlaylist(
      {makeChannel("a", server_.Url("/ts")), makeChannel("b", "http://exa mple.com/")});
  std::vector<std::string> lines;
  {
    LogCapture log;
    checker::CheckChannels(run_.Context(), in);
    lines = log.Lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Check parameters calculated count=2 timeout=8.00s routines=2");
  EXPECT_EQ(lines[1].rfind("Checked successfully! online=1 onlinePercent=50.00% offline=1 "
                           "offlinePercent=50.00% elapsedTime=",
                           0),
            0u)
      << lines[1];
}

// Many channels spread over several loops: every channel gets exactly its own
// result and the counts add up.
TEST(ProberBulk, ManyChannelsOverSeveralLoops) {
  const TestRun run;
  // The path alone picks the answer, so a result that landed on the wrong channel shows up as a
  // wrong status or error.
  BulkServer server([](std::string_view path) {
    return path.find("/bad/") != std::string_view::npos
               ? rawResponse(404, "text/html", "<html>gone</html>")
               : rawResponse(206, "video/mp2t", tsBytes(512));
  });
  std::vector<Channel> channels;
  for (int i = 0; i < 400; ++i) {
    channels.push_back(
        makeChannel("ch" + std::to_string(i),
                    server.Url((i % 3 == 0 ? "/bad/" : "/live/") + std::to_string(i))));
  }
  Playlist out = checker::CheckChannels(run.Context(), makePlaylist(channels));
  std::int64_t online = 0;
  for (int i = 0; i < 400; ++i) {
    const Channel& ch = channelOf(out, channels[static_cast<std::size_t>(i)].URL);
    EXPECT_EQ(ch.Title, "ch" + std::to_string(i));
    EXPECT_EQ(ch.Status, i % 3 == 0 ? 404 : 206);
    EXPECT_EQ(ch.IsOnline, i % 3 != 0);
    EXPECT_EQ(ch.Error, i % 3 == 0 ? "<html>gone</html>" : "");
    online += ch.IsOnline;
  }
  EXPECT_EQ(out.OnlineCount, online);
  // From 0 to 399 there are 134 multiples of 3 (0, 3, ... 399), which get the 404; the other 266
  // are online. The fixed numbers also catch a mistake that the sum above would share.
  EXPECT_EQ(out.OnlineCount, 266);
  EXPECT_EQ(out.OfflineCount, 134);
  // One request per channel: nothing was probed twice and no channel was left out.
  EXPECT_EQ(server.Served(), 400u);
}

TEST(ProberEmpty, NoChannelsReturnsTheRecordUntouched) {
  const TestRun run;
  // Covers a playlist whose channels are absent and one whose map is present but empty; both take
  // the same way out.
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent);
    Playlist in;
    in.Code = "x";
    in.OnlineCount = 5;
    in.OfflineCount = 6;
    in.CheckedAt = 77;
    if (!absent) in.Channels.emplace();
    std::vector<std::string> lines;
    Playlist out;
    {
      LogCapture log;
      out = checker::CheckChannels(run.Context(), in);
      lines = log.Lines();
    }
    // Compares the whole record, so the prefilled counts and the CheckedAt of 77 must come back as
    // they were, not reset to zero.
    EXPECT_EQ(out, in);
    EXPECT_EQ(lines, std::vector<std::string>{"There are no channels to check, skipping"});
  }
}

TEST(CalcParameters, TimeLimitShrinksWithTheCountAndRoutinesAreCapped) {
  struct Case {
    std::int64_t count;
    std::int64_t timeout;
    std::int64_t routines;
  };
  // The pairs sit on the edges where the limit drops: 9 and 10, 99 and 100, 99999 and 100000,
  // after which it stays at 1 second. The number of routines is the count held between 1 and 3000,
  // so 0 and -5 still give 1, and 3001 gives 3000.
  const Case cases[] = {{0, 8, 1},          {-5, 8, 1},         {1, 8, 1},
                        {9, 8, 9},          {10, 7, 10},        {99, 7, 99},
                        {100, 5, 100},      {999, 5, 999},      {3000, 4, 3000},
                        {3001, 4, 3000},    {99999, 2, 3000},   {100000, 1, 3000},
                        {1000000, 1, 3000}, {9999999, 1, 3000}, {10000000, 1, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::string> lines;
    detail::Parameters p;
    {
      LogCapture log;
      p = detail::calcParameters(c.count);
      lines = log.Lines();
    }
    EXPECT_EQ(p.timeout.count(), c.timeout);
    EXPECT_EQ(p.routines, c.routines);
    char want[128];
    // The limit is in whole seconds, so the decimals of the logged value can be fixed text.
    std::snprintf(want, sizeof want,
                  "Check parameters calculated count=%lld timeout=%lld.00s routines=%lld",
                  static_cast<long long>(c.count), static_cast<long long>(c.timeout),
                  static_cast<long long>(c.routines));
    EXPECT_EQ(lines, std::vector<std::string>{want});
  }
}

TEST(SummaryLine, PercentagesInSinglePrecision) {
  EXPECT_EQ(detail::summaryLine(1, 2, 3, 0.5),
            "Checked successfully! online=1 onlinePercent=33.33% offline=2 "
            "offlinePercent=66.67% elapsedTime=0.50s");
  // 14.375 and 85.625 are exact in single precision; printing rounds half to even.
  EXPECT_EQ(detail::summaryLine(23, 137, 160, 12.345),
            "Checked successfully! online=23 onlinePercent=14.38% offline=137 "
            "offlinePercent=85.62% elapsedTime=12.35s");
  // On paper 47 of 160 is 29.375, which half to even would print as 29.38. In single precision the
  // value falls just below the tie and prints as 29.37, so a change to double would fail here.
  EXPECT_NE(detail::summaryLine(47, 113, 160, 1).find("onlinePercent=29.37%"), std::string::npos);
  EXPECT_NE(detail::summaryLine(160, 0, 160, 1)
                .find("onlinePercent=100.00% offline=0 "
                      "offlinePercent=0.00%"),
            std::string::npos);
}

TEST(IsContentCorrect, MarkersAreCaseSensitiveWithTheirBlanks) {
  EXPECT_TRUE(detail::isContentCorrect("#EXTM3U"));
  // A marker counts anywhere in the text, not just at its start.
  EXPECT_TRUE(detail::isContentCorrect("junk #EXT-X-TARGETDURATION:5"));
  EXPECT_TRUE(detail::isContentCorrect("<?xml?><MPD a=1>"));
  EXPECT_TRUE(detail::isContentCorrect("<x><SegmentTemplate media=\"a\"/>"));
  EXPECT_TRUE(detail::isContentCorrect("<x><AdaptationSet id=\"1\">"));
  // Stream data carries none of the text markers and is accepted because it is binary.
  EXPECT_TRUE(detail::isContentCorrect(tsBytes(188)));
  // The marker includes the blank after `MPD`, so the bare element does not match while the one
  // with an attribute above does.
  EXPECT_FALSE(detail::isContentCorrect("<MPD>"));
  EXPECT_FALSE(detail::isContentCorrect("#extm3u"));
  EXPECT_FALSE(detail::isContentCorrect("<html>not found</html>"));
  // An empty body proves nothing about a stream; this is why the 500 without a body is offline.
  EXPECT_FALSE(detail::isContentCorrect(""));
}

// The check raises the soft limit of open files, so 3000 probes in flight do
// not run out of descriptors under the usual soft limit of 1024.
class OpenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // Raises this process's own soft limit as well: the server runs in it and holds up to 3000
    // connections at once.
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    hard_ = lim.rlim_max;
    // Infinity is tested apart from the number, because it stands for no limit at all. A skip
    // returns from here, before the server and the directory exist.
    if (hard_ != RLIM_INFINITY && hard_ < 4096) GTEST_SKIP() << "hard limit too low";
    // Answers are held back for a while, so all 3000 connections are open at once.
    server_ = std::make_unique<BulkServer>(
        [](std::string_view) { return rawResponse(206, "video/mp2t", tsBytes(512)); },
        std::chrono::milliseconds(1500));
    // The process id and the test's name keep the two tests apart, also when they run at the same
    // time in separate processes.
    dir_ = std::filesystem::temp_directory_path() /
           ("chanvet-probe-fd-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Closed at the end of SetUp, so the playlist is complete on disk before the program reads it.
    std::ofstream f(dir_ / "big.m3u");
    f << "#EXTM3U\n";
    // The index makes each URL different; equal ones would share an Id and the check would count
    // fewer than 3000.
    for (int i = 0; i < 3000; ++i)
      f << "#EXTINF:-1,Channel " << i << "\n" << server_->Url("/live/" + std::to_string(i)) << "\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the check with the given limits and returns its output, both streams.
  std::string runWithLimit(const std::string& limits) {
    chanvet::testing::Program p;
    // prlimit sets the pair "soft:hard" for the program it starts, so the limits of this process,
    // and with them the server, stay as they are.
    p.argv = {"prlimit", "--nofile=" + limits, CHANVET_BINARY, "check", "--file", "big.m3u",
              "--tags",  "none.json"};
    // The playlist is named without a path and is found through this working directory.
    p.dir = dir_.string();
    const auto r = chanvet::testing::RunProgram(p);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    return r.out + r.err;
  }

  std::unique_ptr<BulkServer> server_;
  std::filesystem::path dir_;
  rlim_t hard_ = 0;
};

TEST_F(OpenFilesTest, ThreeThousandProbesUnderASoftLimitOf1024) {
  // prlimit takes the word for an infinite limit. The program under test gets a low soft limit
  // with room above it, which it can use by raising the limit itself.
  const std::string hard = hard_ == RLIM_INFINITY ? "unlimited" : std::to_string(hard_);
  const std::string out = runWithLimit("1024:" + hard);
  EXPECT_NE(out.find("Check parameters calculated count=3000 timeout=4.00s routines=3000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Checked successfully! online=3000 onlinePercent=100.00% offline=0 "),
            std::string::npos)
      << out;
}

// The same run with the hard limit at 1024 too: the limit cannot be raised,
// so fewer probes run at once, with one warning that says so, and no healthy
// channel is called offline for want of a descriptor.
TEST_F(OpenFilesTest, AHardLimitOf1024LowersTheProbesAtOnce) {
  const std::string out = runWithLimit("1024:1024");
  // This line still reports 3000 routines under the low limit; the smaller number appears in the
  // warning alone.
  EXPECT_NE(out.find("Check parameters calculated count=3000 timeout=4.00s routines=3000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Checked successfully! online=3000 onlinePercent=100.00% offline=0 "),
            std::string::npos)
      << out;
  const std::string warning = "Warning: open files limit 1024 allows ";
  const std::size_t at = out.find(warning);
  ASSERT_NE(at, std::string::npos) << out;
  // Searching again from one character further on finds a second copy of the warning, if there is
  // one.
  EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << "more than one warning";
  // What is left of the warning's line after the fixed words: from the end of the prefix to the
  // line break, whose position is counted from the start of the output, hence the two
  // subtractions.
  const std::string rest =
      out.substr(at + warning.size(), out.find('\n', at) - at - warning.size());
  // Reads the leading digits and stops at the blank; the words from that blank on are compared
  // below.
  const std::size_t n = std::stoul(rest);
  EXPECT_GT(n, 800u) << rest;
  // The number has to stay below the limit of 1024 itself, since the program needs descriptors for
  // more than its probes. The lower bound catches a cut that is far deeper than needed.
  EXPECT_LT(n, 1000u) << rest;
  EXPECT_EQ(rest.substr(rest.find(' ')), " probes at once, not 3000") << rest;
}

}  // namespace
