// A password in a URL never reaches the log or the result files: a --url
// that does not parse shows it as "***" on each of the three lines that name
// the playlist, and a channel URL that libcurl reads with a user-info the
// text's own reading misses ("http:/u:p@h") is masked where the request
// really puts it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LoggedUrls, PasswordsOfUrlsThatDoNotParseAreHidden) {
  const std::string host = "127.0.0.1:" + std::to_string(chanvet::testing::refusedPort());
  struct Case {
    std::string Secret;  // the password, as typed
    std::string Shown;   // the URL as the log shows it
  } cases[] = {
      {"Sec/r3tA", "http://alice:***@" + host + "/x"},
      {"Sec#r3tA", "http://alice:***@" + host + "/x"},
      {"Sec?r3tA", "http://alice:***@" + host + "/x"},
      {"S3c/r?e#t", "http://alice:***@" + host + "/x"},
  };
  chanvet::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Secret);
    const std::string url = "http://alice:" + c.Secret + "@" + host + "/x";
    const auto r = chanvet::testing::RunChanvet({"check", "-u", url}, dir.path().string());
    ASSERT_TRUE(r.Exited()) << r.Describe();
    EXPECT_EQ(r.out.find(c.Secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(c.Secret), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, "Playlist [" + c.Shown + "]\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Fetching... (" + c.Shown + ")\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Cannot read playlist [" + c.Shown + "]: parse \"" + c.Shown + "\": "),
              1u)
        << r.out;
  }
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShownUrls, PasswordsLibcurlSendsAreHiddenEverywhere) {
  const std::string live = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\ns1.ts\n";
  std::atomic<bool> streamUp{true};
  std::atomic<int> withPassword{0};
  chanvet::testing::LocalServer srv(8);
  srv->Get("/stream", [&](const httplib::Request& req, httplib::Response& res) {
    // "\\u:secret" in Base64: libcurl does send the password of this URL
    if (req.get_header_value("Authorization") == "Basic XHU6c2VjcmV0") ++withPassword;
    res.status = streamUp ? 206 : 404;
    res.set_content(std::string(188, 'G'), "video/mp2t");
  });
  srv->Get("/hls/live.m3u8", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(live, "application/vnd.apple.mpegurl");
  });
  srv.Start();
  const std::string host = "127.0.0.1:" + std::to_string(srv.Port());
  const std::string refused = "127.0.0.1:" + std::to_string(chanvet::testing::refusedPort());
  chanvet::testing::TempDir dir;
  dir.write("playlist.m3u", "#EXTM3U\n#EXTINF:-1,One slash\nhttp:/\\u:secret@" + host +
                                "/stream\n#EXTINF:-1,Three slashes\nhttp:///u:secret@" + host +
                                "/hls/live.m3u8\n#EXTINF:-1,Nobody\nhttp:/\\u:secret@" + refused +
                                "/x\n");
  const auto then = chanvet::testing::RunChanvet(
      {"-v", "check", "--deep", "-f", "playlist.m3u", "-o", "then"}, dir.path().string());
  ASSERT_TRUE(then.Exited()) << then.Describe();
  EXPECT_GT(withPassword.load(), 0);
  streamUp = false;
  const auto now = chanvet::testing::RunChanvet({"-v", "check", "--deep", "-f", "playlist.m3u",
                                                 "-o", "now", "--baseline", "then/results.csv"},
                                                dir.path().string());
  ASSERT_TRUE(now.Exited()) << now.Describe();

  for (const auto* r : {&then, &now}) {
    EXPECT_EQ(r->out.find("secret"), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find("secret"), std::string::npos) << r->err;
  }
  // the failed request and the missing segment of the deep check
  EXPECT_NE(then.out.find("\\u:***@" + refused + "/x\""), std::string::npos) << then.out;
  EXPECT_NE(then.out.find("u:***@" + host + "/hls/s1.ts answered 404"), std::string::npos)
      << then.out;
  for (const char* f : {"then/results.csv", "then/summary.md", "now/results.csv", "now/summary.md",
                        "now/changes.csv"}) {
    SCOPED_TRACE(f);
    const std::string text = readFile(dir.path() / f);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
  const std::string shown = "http:/\\u:***@" + host + "/stream";
  EXPECT_NE(readFile(dir.path() / "then/results.csv").find(shown + ",online,"), std::string::npos);
  // the baseline row is found by the URL as results.csv shows it
  EXPECT_NE(readFile(dir.path() / "now/changes.csv").find(",2,One slash," + shown + ",offline,"),
            std::string::npos)
      << readFile(dir.path() / "now/changes.csv");
}

}  // namespace
