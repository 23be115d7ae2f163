// The download of a playlist's text from a real HTTP server: what a success
// and a failure leave in the record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "checker/download.hpp"
#include "http/transport.hpp"
#include "playlist/playlist.hpp"
#include "playlist/sources.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"

namespace {

using chanvet::checker::Download;
using chanvet::playlist::MakeFromUrl;
using chanvet::playlist::NowUnix;
using chanvet::playlist::Playlist;
using chanvet::testing::LocalServer;
using chanvet::testing::LoopbackPort;
using chanvet::testing::ScopedEnv;
using namespace std::chrono_literals;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) env_.Unset(n);
    chanvet::http::ReloadEnvironmentForTesting();
    srv_->Get("/list.m3u", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("#EXTM3U\n\0\xff", 10), "audio/x-mpegurl");
    });
    srv_->Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "audio/x-mpegurl");
    });
    srv_->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/list.m3u", 301);
    });
    srv_->Get("/partial", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content("#EXTM3U", "audio/x-mpegurl");
    });
    srv_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such playlist", "text/plain");
    });
    srv_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("audio/x-mpegurl", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 30 && !stop_; ++i) {
          if (!sink.write("#EXTINF:-1,Part\n", 16)) return false;
          std::this_thread::sleep_for(100ms);
        }
        sink.done();
        return true;
      });
    });
    srv_.Start();
  }
  void TearDown() override { stop_ = true; }

  Playlist record(const std::string& path) {
    Playlist p = MakeFromUrl(srv_.Url(path));
    p.Code = "code";
    p.Content = "previous pass";
    p.CheckedAt = 5;
    return p;
  }

  ScopedEnv env_;
  std::atomic<bool> stop_{false};
  LocalServer srv_;
};

TEST_F(DownloadTest, SuccessSetsOnlyContent) {
  for (const char* path : {"/list.m3u", "/moved", "/empty"}) {
    SCOPED_TRACE(path);
    Playlist p = record(path);
    Playlist want = p;
    want.Content = std::string(path) == "/empty" ? "" : std::string("#EXTM3U\n\0\xff", 10);
    ASSERT_FALSE(Download(p));
    EXPECT_EQ(p, want);
  }
}

TEST_F(DownloadTest, FailureStoresTheErrorTextAndTheTime) {
  LoopbackPort closed;
  struct Case {
    std::string Url;
    std::string Error;  // the start of the error text
    bool Exact;
    std::chrono::milliseconds Timeout = 10s;
  } cases[] = {
      {srv_.Url("/partial"), "HTTP status 206", true},
      {srv_.Url("/missing"), "HTTP status 404", true},
      {"ftp://127.0.0.1/list.m3u",
       "Get \"ftp://127.0.0.1/list.m3u\": unsupported protocol scheme \"ftp\"", true},
      {closed.Base() + "/list.m3u", "Get \"" + closed.Base() + "/list.m3u\": ", false},
      // Headers come at once, the body too slowly: the time-out's text, not
      // the part that arrived.
      {srv_.Url("/slow"), "Operation timed out after ", false, 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    Playlist p = MakeFromUrl(c.Url);
    p.Content = "previous pass";
    Playlist want = p;
    const std::int64_t before = NowUnix();
    auto err = Download(p, c.Timeout);
    ASSERT_TRUE(err);
    if (c.Exact) {
      EXPECT_EQ(err->Message, c.Error);
    } else {
      EXPECT_EQ(err->Message.rfind(c.Error, 0), 0u) << err->Message;
    }
    EXPECT_EQ(p.Content, err->Message);
    EXPECT_EQ(p.Content.find("#EXTINF"), std::string::npos);
    EXPECT_GE(p.CheckedAt, before);
    EXPECT_LE(p.CheckedAt, NowUnix());
    want.Content = p.Content;
    want.CheckedAt = p.CheckedAt;
    EXPECT_EQ(p, want);  // nothing else changed
  }
}

}  // namespace
