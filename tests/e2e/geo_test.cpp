// Answers that say the content is fenced by location, end to end against a
// local server: 451, a 403 with a geo sign in a header or in the body, a
// plain 403, and the entries a list marks as fenced by hand. Only the result
// files name geo-blocked; the JSON report keeps the verdict as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"
#include "utils/csv.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::ProgramResult;
using chanvet::testing::readFile;
using chanvet::testing::RunChanvet;
using chanvet::testing::TempDir;

// The reason and status of each row of results.csv, by title.
std::map<std::string, std::pair<std::string, std::string>> reasonsByTitle(const std::string& csv) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  std::vector<std::string> head;
  auto err = chanvet::utils::ReadCsv(csv, [&](const std::vector<std::string>& f) {
    // The first record is the header; it is kept for its width and gets no entry in the map.
    if (head.empty()) {
      head = f;
      return true;
    }
    // A row of another width is reported and then skipped, because the fixed indexes below could
    // run past its end.
    EXPECT_EQ(f.size(), head.size());
    if (f.size() != head.size()) return true;
    // Verdict and reason are joined with a space, so "offline" and "geo-blocked" become "offline
    // geo-blocked". A later row with the same title would replace the earlier one, so titles in
    // the playlist must be unique.
    out[f[2]] = {f[5] + " " + f[6], f[7]};
    return true;
  });
  // The message is evaluated only when the expectation fails, which is when err holds something to
  // dereference.
  EXPECT_FALSE(err) << err->Message;
  return out;
}

// Each path gives one kind of answer, and the table named want in the test holds the reason
// expected for it. A change to a status, header or body here must be matched there.
void serveGeo(httplib::Server& s) {
  s.Get("/legal", [](const httplib::Request&, httplib::Response& res) {
    // The body has no phrase about a country, so the status has to be enough.
    res.status = 451;
    res.set_content("<html>Unavailable For Legal Reasons</html>", "text/html");
  });
  s.Get("/cloudfront", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    // This answer carries its sign in the body, well within the 600 bytes of padding that hide the
    // phrase in /late.
    res.set_header("Server", "CloudFront");
    res.set_content(
        "<HTML><BODY><H1>403 ERROR</H1><H2>The request could not be satisfied.</H2>The Amazon "
        "CloudFront distribution is configured to block access from your country.</BODY></HTML>",
        "text/html");
  });
  s.Get("/header", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    // Here the header's name is the sign; the body says nothing about location.
    res.set_header("X-Geo-Blocked", "GB");
    res.set_content("Forbidden", "text/plain");
  });
  s.Get("/value", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    // The reverse of /header: a neutral header name with the sign in its value.
    res.set_header("X-Error", "Geo-Restricted");
    res.set_content("Forbidden", "text/plain");
  });
  // a sign past the bytes a probe reads is not seen
  s.Get("/late", [](const httplib::Request&, httplib::Response& res) {
    // The phrase starts at offset 600, after the padding, so the expected reason is the ordinary
    // http-status.
    res.status = 403;
    res.set_content(std::string(600, ' ') + "not available in your country", "text/html");
  });
  s.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) {
    // The control case: a 403 without a sign must stay http-status.
    res.status = 403;
    res.set_content("<html><h1>403 Forbidden</h1>token expired</html>", "text/html");
  });
  s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    // The phrase with a 404 is expected to stay http-status, so the wording alone does not make an
    // answer geo-blocked.
    res.status = 404;
    res.set_content("<html>not available in your country</html>", "text/html");
  });
  // a sign on a redirect hop is not the final answer's
  s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Geo-Blocked", "GB");
    // The final answer comes from /forbidden, which has no sign, so the entry is expected as
    // http-status 403.
    res.set_redirect("/forbidden");
  });
  s.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_header("Content-Range", "bytes 0-511/188000");
    // 'G' is 0x47, the sync byte of a transport stream, which lets the entry count as online with
    // --deep too.
    res.set_content(std::string(512, 'G'), "video/mp2t");
  });
}

TEST(GeoBlocked, ResultFilesNameTheReason) {
  chanvet::testing::LocalServer http;
  serveGeo(http.server());
  http.Start();
  const std::string base = http.Base();
  // Nothing answers on this port, so the entry using it has no HTTP status and its status cell is
  // expected empty.
  const int refused = chanvet::testing::refusedPort();
  TempDir dir;
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refused) + "/live";
  // title, URL line
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"Legal", base + "/legal"},
      {"Cloudfront", base + "/cloudfront"},
      {"Header", base + "/header"},
      {"Value", base + "/value"},
      {"Late", base + "/late"},
      {"Forbidden", base + "/forbidden"},
      {"Gone", base + "/gone"},
      {"Marked gone [Geo-blocked]", base + "/gone?m"},
      {"Marked refused \xE2\x92\xBC", refusedUrl},
      {"Marked plain 403 [Geo-Blocked]", base + "/forbidden?m"},
      {"Hop", base + "/hop"},
      {"Marked no stream [Geo-blocked]", "[NO PUBLIC STREAM]"},
      {"Marked live [Geo-Blocked]", base + "/stream"},
  };
  std::string text = "#EXTM3U\n";
  // The "?m" gives marked entries a URL of their own while the server, which routes by path, still
  // uses the same handler. Titles spell "Geo-" with a capital, so the lower-case search of stdout
  // below cannot match them.
  for (const auto& [title, url] : entries) text += "#EXTINF:-1," + title + "\n" + url + "\n";
  dir.write("playlist.m3u", text);

  // A mark by hand changes the reason only of an entry that is offline: the marked live stream
  // stays "online ok" and the marked line without a URL stays "skipped not-a-url".
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"Legal", {"offline geo-blocked", "451"}},
      {"Cloudfront", {"offline geo-blocked", "403"}},
      {"Header", {"offline geo-blocked", "403"}},
      {"Value", {"offline geo-blocked", "403"}},
      {"Late", {"offline http-status", "403"}},
      {"Forbidden", {"offline http-status", "403"}},
      {"Gone", {"offline http-status", "404"}},
      {"Marked gone [Geo-blocked]", {"offline geo-blocked-marked", "404"}},
      {"Marked refused \xE2\x92\xBC", {"offline geo-blocked-marked", ""}},
      {"Marked plain 403 [Geo-Blocked]", {"offline geo-blocked-marked", "403"}},
      {"Hop", {"offline http-status", "403"}},
      {"Marked no stream [Geo-blocked]", {"skipped not-a-url", ""}},
      {"Marked live [Geo-Blocked]", {"online ok", "206"}},
  };
  // Both modes are held to the same table, so --deep must not change a reason.
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "--deep" : "plain");
    // The directory name matters later: plain/results.csv is the baseline of the last run.
    const std::string out = deep ? "deep" : "plain";
    std::vector<std::string> args = {"check", "-q", "-j", "-f", "playlist.m3u", "-o", out};
    if (deep) args.push_back("--deep");
    const ProgramResult r = RunChanvet(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    // the JSON report is as before: offline, and no word of the new reason
    EXPECT_EQ(r.out.find("geo-blocked"), std::string::npos) << r.out;
    EXPECT_EQ(reasonsByTitle(readFile(dir.path() / out / "results.csv")), want);

    const std::string summary = readFile(dir.path() / out / "summary.md");
    // The counts follow from want: Late, Forbidden, Gone and Hop make 4 http-status; Legal,
    // Cloudfront, Header and Value make 4 geo-blocked; the three marked offline entries make the
    // last 3.
    EXPECT_NE(summary.find("http-status 4, geo-blocked 4, geo-blocked-marked 3"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("| geo-blocked 451 |"), std::string::npos) << summary;
    // A marked reason stands without a status here, even though two of the three entries did get a
    // 404 or a 403.
    EXPECT_NE(summary.find("| geo-blocked-marked |"), std::string::npos) << summary;

    const std::string failed = readFile(dir.path() / out / "failed.m3u");
    // The newline in each pattern makes sure that nothing follows the reason on the line.
    EXPECT_NE(failed.find("# chanvet: offline geo-blocked 451\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("# chanvet: offline geo-blocked-marked\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("# chanvet: offline http-status 403\n"), std::string::npos) << failed;
  }

  // against a baseline of the same answers: nothing changed
  const ProgramResult r = RunChanvet(
      {"check", "-q", "-f", "playlist.m3u", "-o", "again", "--baseline", "plain/results.csv"},
      dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  // Comparing the whole file with the header line proves that no change row was written.
  EXPECT_EQ(readFile(dir.path() / "again" / "changes.csv"),
            "change,playlist,line,title,url,verdict,reason,baseline_verdict,baseline_reason\r\n");
}

}  // namespace
