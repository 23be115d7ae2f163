// Fetch over the shared transport against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/fetch.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"
#include "support/env.hpp"
#include "support/canned_server.hpp"
#include "support/http_server.hpp"

namespace {

using chanvet::http::Fetch;
using chanvet::testing::CannedServer;
using chanvet::testing::LocalServer;
using chanvet::testing::LoopbackPort;
using namespace std::chrono_literals;

// The machine's proxy settings must not send loopback requests elsewhere.
class NoProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                          "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(n);
    }
    chanvet::http::ReloadEnvironmentForTesting();
  }
};
[[maybe_unused]] ::testing::Environment* const kNoProxy =
    ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

struct Seen {
  std::string Path;
  std::string UserAgent;
  std::optional<std::string> Cookie;
  std::string AcceptEncoding;
  int RemotePort = 0;
};

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      Seen s;
      s.Path = req.path;
      s.UserAgent = req.get_header_value("User-Agent");
      if (req.has_header("Cookie")) s.Cookie = req.get_header_value("Cookie");
      s.AcceptEncoding = req.get_header_value("Accept-Encoding");
      s.RemotePort = req.remote_port;
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(std::move(s));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    srv_->Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("#EXTM3U\n#EXTINF:-1,One\nhttp://a/1\n", "audio/x-mpegurl");
    });
    srv_->Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_content("", "audio/x-mpegurl");
    });
    srv_->Get("/partial", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-3/100");
      res.set_content("#EXT", "audio/x-mpegurl");
    });
    srv_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    srv_->Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content("moved somewhere", "text/plain");
    });
    srv_->Get("/no-content",
              [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // reached by a URL written with blanks, which go out encoded
    srv_->Get("/my list.m3u", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("got " + req.path + "?" + req.get_param_value("q"), "text/plain");
    });
    // a 300 with a Location is an answer of its own, not a redirect
    srv_->Get("/choices", [](const httplib::Request&, httplib::Response& res) {
      res.status = 300;
      res.set_header("Location", "/ok");
      res.set_content("pick one", "text/plain");
    });
    // /r/N redirects N times in a row, then answers 200 "final".
    srv_->Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("final", "text/plain");
      } else {
        res.set_redirect("/r/" + std::to_string(n - 1), n % 2 ? 302 : 301);
      }
    });
    srv_->Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    srv_->Get("/to-ftp", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv_.Url("/ok", "ftp"));
    });
    srv_->Get("/slow-headers", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    srv_.Start();
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

  // Declared before the server, so that they outlive its threads: members
  // are destroyed in reverse order.
  std::mutex mu_;
  std::vector<Seen> seen_;
  LocalServer srv_;
};

struct FrameCase {
  const char* Name;
  const char* Path;
  std::optional<std::string> Body;  // expected body on success
  std::string Error;                // expected error text, "{base}" for the server URL
  bool ErrorIsPrefix = false;       // Error is only the start of the text
  std::chrono::milliseconds Timeout = 10s;
};

TEST_F(FetchTest, AnswersGiveTheBodyOrTheErrorFrame) {
  const FrameCase cases[] = {
      {"200 with body", "/ok", "#EXTM3U\n#EXTINF:-1,One\nhttp://a/1\n", ""},
      {"200 without body", "/empty", "", ""},
      {"206", "/partial", std::nullopt, "HTTP status 206"},
      {"404", "/missing", std::nullopt, "HTTP status 404"},
      {"204", "/no-content", std::nullopt, "HTTP status 204"},
      {"3xx without Location is final", "/no-location", std::nullopt, "HTTP status 302"},
      {"300 with Location is final", "/choices", std::nullopt, "HTTP status 300"},
      {"blanks in path and query", "/my list.m3u?q=a b", "got /my list.m3u?a b", ""},
      {"one redirect", "/r/1", "final", ""},
      {"nine redirects then 200", "/r/9", "final", ""},
      // The tenth redirect answer comes from /r/1, the last request sent.
      {"ten redirects", "/r/10", std::nullopt,
       "Get \"{base}/r/1\": Maximum (9) redirects followed"},
      // The failing request is the one to the new location.
      {"redirect to file://", "/to-file", std::nullopt,
       "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"redirect to ftp://", "/to-ftp", std::nullopt,
       "Get \"ftp:{host}/ok\": unsupported protocol scheme \"ftp\""},
      {"headers slower than the limit", "/slow-headers", std::nullopt,
       "Get \"{base}/slow-headers\": Operation timed out after ", true, 300ms},
  };
  const std::string base = srv_.Base();
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto r = Fetch(base + c.Path, c.Timeout);
    if (c.Body) {
      ASSERT_FALSE(r.Err) << r.Err->Message;
      EXPECT_EQ(r.Value, *c.Body);
      continue;
    }
    ASSERT_TRUE(r.Err);
    std::string want = c.Error;
    if (auto at = want.find("{base}"); at != std::string::npos) want.replace(at, 6, base);
    if (auto at = want.find("{host}"); at != std::string::npos) want.replace(at, 6, base.substr(5));
    if (c.ErrorIsPrefix) {
      EXPECT_EQ(r.Err->Message.substr(0, want.size()), want) << r.Err->Message;
    } else {
      EXPECT_EQ(r.Err->Message, want);
    }
    EXPECT_TRUE(r.Value.empty()) << r.Value;
  }
}

// An answer whose Content-Length fields (or the values of one) differ has no
// body one can trust: the download fails, whichever value the body fits.
// Repeats of one value are one length.
TEST(FetchFraming, TwoDifferentContentLengthsFailTheDownload) {
  CannedServer raw;
  auto answer = [](std::string_view fields) {
    return "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n" + std::string(fields) +
           "Connection: close\r\n\r\n#EXTM3U";
  };
  raw.Answer("/seven-then-five", answer("Content-Length: 7\r\nContent-Length: 5\r\n"));
  raw.Answer("/five-then-seven", answer("Content-Length: 5\r\nContent-Length: 7\r\n"));
  raw.Answer("/list", answer("Content-Length: 7, 5\r\n"));
  raw.Answer("/case", answer("content-length: 7\r\nCONTENT-LENGTH:5\r\n"));
  raw.Answer("/same-twice", answer("Content-Length: 7\r\nContent-Length: 7\r\n"));
  raw.Answer("/same-list", answer("Content-Length: 7, 7\r\n"));
  raw.Answer("/leading-zero", answer("Content-Length: 7\r\nContent-Length: 007\r\n"));
  raw.Answer("/hop",
             "HTTP/1.1 302 Found\r\nLocation: /seven-then-five\r\nContent-Length: 0\r\n"
             "Content-Length: 3\r\n\r\n");
  raw.Answer("/to-good",
             "HTTP/1.1 302 Found\r\nLocation: /same-twice\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    const char* Path;
    std::string Error;  // empty: the body is read
  };
  const Case cases[] = {
      {"/seven-then-five", "7 and 5"},
      {"/five-then-seven", "5 and 7"},
      {"/list", "7 and 5"},
      {"/case", "7 and 5"},
      {"/hop", "0 and 3"},
      {"/same-twice", ""},
      {"/same-list", ""},
      {"/leading-zero", ""},
      {"/to-good", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto r = Fetch(raw.Url(c.Path));
    if (c.Error.empty()) {
      ASSERT_FALSE(r.Err) << r.Err->Message;
      EXPECT_EQ(r.Value, "#EXTM3U");
      continue;
    }
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message, "Get \"" + raw.Url(c.Path) +
                                  "\": the answer has two different Content-Length values, " +
                                  c.Error);
    EXPECT_TRUE(r.Value.empty());
  }
}

// A redirect to another scheme is refused before anything is sent there.
TEST_F(FetchTest, RedirectToFtpMakesNoConnection) {
  LoopbackPort ftp;
  ftp.Listen();
  srv_->Get("/to-local-ftp", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(ftp.Base("ftp") + "/list.m3u");
  });
  const auto r = Fetch(srv_.Url("/to-local-ftp"));
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message,
            "Get \"" + ftp.Base("ftp") + "/list.m3u\": unsupported protocol scheme \"ftp\"");
  EXPECT_FALSE(ftp.HasPendingConnection(100)) << "a connection was made";
}

TEST_F(FetchTest, EveryHopCarriesTheUserAgentAndNoCookie) {
  srv_->Get(R"(/c/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    res.set_header("Set-Cookie", "session=s" + std::to_string(n) + "; Path=/");
    if (n == 0) {
      res.set_content("end", "text/plain");
    } else {
      res.set_redirect("/c/" + std::to_string(n - 1), 307);
    }
  });
  ASSERT_FALSE(Fetch(srv_.Url("/c/3")).Err);
  ASSERT_FALSE(Fetch(srv_.Url("/c/0")).Err);  // a later request gets no cookie either
  const auto s = seen();
  ASSERT_EQ(s.size(), 5u);
  for (const Seen& x : s) {
    SCOPED_TRACE(x.Path);
    EXPECT_EQ(x.UserAgent, "Mozilla/5.0 WINK/1.31.1 (AndroidTV/9) HlsWinkPlayer");
    EXPECT_FALSE(x.Cookie) << *x.Cookie;
  }
}

TEST_F(FetchTest, CompressedAnswerIsDecoded) {
  std::string plain;
  for (int i = 0; i < 2000; ++i) {
    plain += "#EXTINF:-1 group-title=\"News\",Channel " + std::to_string(i) + "\nhttp://s/" +
             std::to_string(i) + "\n";
  }
  std::string gz;
  httplib::detail::gzip_compressor z;
  ASSERT_TRUE(z.compress(plain.data(), plain.size(), true, [&](const char* d, size_t n) {
    gz.append(d, n);
    return true;
  }));
  ASSERT_LT(gz.size(), plain.size() / 4);
  srv_->Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    // A type the server does not compress by itself, so it is compressed once.
    res.set_content(gz, "application/octet-stream");
  });
  const auto r = Fetch(srv_.Url("/gz"));
  ASSERT_FALSE(r.Err) << r.Err->Message;
  EXPECT_EQ(r.Value.size(), plain.size());
  EXPECT_TRUE(r.Value == plain);
  EXPECT_NE(seen().back().AcceptEncoding.find("gzip"), std::string::npos);
}

// A body slower than the limit fails with the time-out as the read error's
// own text; the bytes that arrived come with it.
TEST_F(FetchTest, BodySlowerThanTheLimitTimesOut) {
  std::atomic<bool> stop{false};
  srv_->Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/x-mpegurl", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 40 && !stop; ++i) {
        if (!sink.write("#EXTM3U\n", 8)) return false;
        std::this_thread::sleep_for(100ms);
      }
      sink.done();
      return true;
    });
  });
  const auto r = Fetch(srv_.Url("/slow-body"), 500ms);
  stop = true;
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message.rfind("Operation timed out after ", 0), 0u) << r.Err->Message;
  EXPECT_EQ(r.Err->Message.find("Get \""), std::string::npos) << r.Err->Message;
  EXPECT_FALSE(r.Value.empty());
  EXPECT_LT(r.Value.size(), 40u * 8);
  EXPECT_EQ(r.Value.find_first_not_of("#EXTM3U\n"), std::string::npos);
}

// A final status other than 200 stops the transfer: the server is not able to
// push a large body through.
TEST_F(FetchTest, NonOkBodyIsNotRead) {
  constexpr size_t kTotal = size_t{256} << 20;
  std::atomic<size_t> sent{0};
  std::atomic<bool> finished{false};
  srv_->Get("/big-404", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content_provider(
        kTotal, "application/octet-stream",
        [&](size_t offset, size_t length, httplib::DataSink& sink) {
          static const std::string chunk(64 * 1024, 'x');
          const size_t n = std::min(length, chunk.size());
          if (!sink.write(chunk.data(), n)) return false;
          sent = offset + n;
          return true;
        },
        [&](bool) { finished = true; });
  });
  const auto r = Fetch(srv_.Url("/big-404"));
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message, "HTTP status 404");
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(finished);
  EXPECT_LT(sent.load(), kTotal / 4) << "the body was read";
}

TEST(FetchErrors, RefusedPortIsFramedWithTheUrl) {
  LoopbackPort closed;  // bound, not listening: connections are refused
  const std::string url = closed.Base() + "/list.m3u";
  const auto r = Fetch(url);
  ASSERT_TRUE(r.Err);
  const std::string frame = "Get \"" + url + "\": ";
  EXPECT_EQ(r.Err->Message.substr(0, frame.size()), frame) << r.Err->Message;
  EXPECT_NE(r.Err->Message.find("Connection refused"), std::string::npos) << r.Err->Message;
}

TEST(FetchErrors, OnlyHttpAndHttpsAreSent) {
  LoopbackPort listening;
  listening.Listen();
  const std::string port = std::to_string(listening.Port());
  struct Case {
    std::string Url;
    std::string Error;
  } cases[] = {
      {"ftp://127.0.0.1:" + port + "/list.m3u",
       "Get \"ftp://127.0.0.1:" + port + "/list.m3u\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"FILE:///etc/passwd", "Get \"FILE:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"gopher://127.0.0.1:" + port + "/",
       "Get \"gopher://127.0.0.1:" + port + "/\": unsupported protocol scheme \"gopher\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    const auto r = Fetch(c.Url);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message, c.Error);
    EXPECT_TRUE(r.Value.empty());
  }
  EXPECT_FALSE(listening.HasPendingConnection(100)) << "a connection was made";
}

TEST(FetchErrors, UnparseableUrlNamesTheCause) {
  LoopbackPort listening;
  listening.Listen();
  const std::string port = std::to_string(listening.Port());
  for (const std::string& url :
       {std::string("http://[::1"), "http://127.0.0.1:" + port + "/a b\x01",
        std::string("http://127.0.0.1:99999/"), "127.0.0.1:" + port + "/x",
        std::string("http://u:secret@[::1/")}) {
    SCOPED_TRACE(url);
    const auto r = Fetch(url);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message.rfind("parse \"", 0), 0u) << r.Err->Message;
    EXPECT_GT(r.Err->Message.size(), url.size() + 10) << "no cause: " << r.Err->Message;
    EXPECT_EQ(r.Err->Message.find("secret"), std::string::npos) << r.Err->Message;
  }
  // Without a scheme there is a request, but no transport takes it.
  for (const std::string& url :
       {std::string(" http://127.0.0.1/"), std::string(""), std::string("playlist.m3u")}) {
    SCOPED_TRACE(url);
    const auto r = Fetch(url);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message, "Get \"" + url + "\": unsupported protocol scheme \"\"");
  }
  EXPECT_FALSE(listening.HasPendingConnection(100)) << "a connection was made";
}

TEST(FetchErrors, PasswordIsNeverShown) {
  LoopbackPort closed;
  const std::string host = "127.0.0.1:" + std::to_string(closed.Port());
  {
    const auto r = Fetch("http://alice:s3cret@" + host + "/list.m3u");
    ASSERT_TRUE(r.Err);
    const std::string frame = "Get \"http://alice:***@" + host + "/list.m3u\": ";
    EXPECT_EQ(r.Err->Message.substr(0, frame.size()), frame) << r.Err->Message;
    EXPECT_EQ(r.Err->Message.find("s3cret"), std::string::npos);
  }
  // The failing request is the end of a redirect chain: its URL is shown,
  // redacted as well.
  LocalServer srv;
  srv->Get("/go", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://bob:hunter2@" + host + "/next.m3u");
  });
  srv.Start();
  const auto r = Fetch("http://carol:pw1@127.0.0.1:" + std::to_string(srv.Port()) + "/go");
  ASSERT_TRUE(r.Err);
  const std::string frame = "Get \"http://bob:***@" + host + "/next.m3u\": ";
  EXPECT_EQ(r.Err->Message.substr(0, frame.size()), frame) << r.Err->Message;
  EXPECT_EQ(r.Err->Message.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.Err->Message.find("pw1"), std::string::npos);
}

TEST(RedactUrl, HidesOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@h/x", "http://u:***@h/x"},
      {"https://user:pa:ss@example.com:8080/a?b=c", "https://user:***@example.com:8080/a?b=c"},
      {"http://u:@h", "http://u:***@h"},
      {"http://u@h/x", "http://u@h/x"},
      {"http://h/x@y:z", "http://h/x@y:z"},
      {"http://h?x=a:b@c", "http://h?x=a:b@c"},
      {"http://h#a:b@c", "http://h#a:b@c"},
      {"http://a@b:c@h/", "http://a@b:***@h/"},
      {"http://h/", "http://h/"},
      {"no scheme u:p@h", "no scheme u:p@h"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chanvet::http::RedactUrl(in), out) << in;
  EXPECT_EQ(chanvet::http::RequestError("http://u:p@h/", "boom"), "Get \"http://u:***@h/\": boom");
}

// A password with '/', '?', '#' (or a NUL) in it ends the authority early and
// the URL does not parse; the user-info then runs to the last '@'. URLs that
// parse keep an '@' after the authority as it is.
TEST(RedactUrl, HidesPasswordsOfUrlsThatDoNotParse) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://alice:Sec/r3tA@127.0.0.1:8080/x", "http://alice:***@127.0.0.1:8080/x"},
      {"http://alice:Sec#r3tA@127.0.0.1:8080/x", "http://alice:***@127.0.0.1:8080/x"},
      {"http://alice:Sec?r3tA@127.0.0.1:8080/x", "http://alice:***@127.0.0.1:8080/x"},
      {"https://bob:a/b?c#d@example.com/list.m3u", "https://bob:***@example.com/list.m3u"},
      {"http://bob:x@y:z/w@h/list.m3u", "http://bob:***@h/list.m3u"},
      {"http://bob:p/w@h", "http://bob:***@h"},
      {std::string("http://bob:p/\0w@h/x", 19), "http://bob:***@h/x"},
      // a user without a password: nothing to hide
      {"http://bob/w@h/x y\x01", "http://bob/w@h/x y\x01"},
      // these parse: the '@' belongs to the path, the query or the fragment
      {"http://h:8080/a:b@c", "http://h:8080/a:b@c"},
      {"http://h/a?x=u:v@w", "http://h/a?x=u:v@w"},
      {"http://u:p@h/a:b@c", "http://u:***@h/a:b@c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chanvet::http::RedactUrl(in), out) << in;
}

// libcurl takes one to three '/' after the scheme and a '\\' as part of the
// user: the password it sends is hidden wherever it sits; what the text's
// own reading hides stays hidden too.
TEST(RedactUrl, HidesThePasswordLibcurlSends) {
  const std::pair<std::string, std::string> cases[] = {
      {"http:/\\u:secret@127.0.0.1:9/x", "http:/\\u:***@127.0.0.1:9/x"},
      {"http:///u:secret@h/x", "http:///u:***@h/x"},
      {"HTTPS:/u:secret@h", "HTTPS:/u:***@h"},
      {"http:/\\\\u:p:q@h/a@b", "http:/\\\\u:***@h/a@b"},
      {"http:/:secret@h/", "http:/:***@h/"},
      {"http:/u:@h/", "http:/u:***@h/"},
      {"http:/u:se cret@h/", "http:/u:***@h/"},
      // libcurl's password and one the text's reading finds in the query
      {"http:/u:secret@h/?r=http://a:b@c", "http:/u:***@h/?r=http://a:***@c"},
      // no password libcurl would send: nothing more hidden
      {"http:/u@h/x", "http:/u@h/x"},
      {"http:/h/x?u:p@q", "http:/h/x?u:p@q"},
      {"http:u:p@h/", "http:u:p@h/"},
      // four '/' do not parse: the text's reading hides the password
      {"http:////u:p@h/", "http:////u:***@h/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chanvet::http::RedactUrl(in), out) << in;
}

// Requests share one connection pool: a second request to the same server
// goes over the connection the first one opened.
TEST_F(FetchTest, ConnectionsAreReused) {
  ASSERT_FALSE(Fetch(srv_.Url("/ok")).Err);
  ASSERT_FALSE(Fetch(srv_.Url("/r/1")).Err);
  const auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].RemotePort, s[1].RemotePort);
  EXPECT_EQ(s[1].RemotePort, s[2].RemotePort);
}

TEST_F(FetchTest, ManyThreadsShareTheTransport) {
  constexpr int kThreads = 12;
  constexpr int kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto r = Fetch(srv_.Url((i + t) % 3 ? "/ok" : "/r/2"));
        if (!r.Err && (r.Value == "final" || r.Value.rfind("#EXTM3U\n", 0) == 0)) ++good;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
}

}  // namespace
