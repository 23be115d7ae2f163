// The result files of --output-dir, end to end against local servers: an
// entry of every reason, a baseline with channels that broke and recovered,
// files that cannot be written, a playlist on standard input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"
#include "utils/csv.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::ProgramResult;
using chanvet::testing::RunChanvet;
using chanvet::testing::TempDir;

const fs::path kExpected = fs::path(CHANVET_SOURCE_DIR) / "tests" / "e2e" / "results";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

using Rows = std::vector<std::vector<std::string>>;

Rows csvRows(const std::string& text) {
  Rows rows;
  auto err = chanvet::utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    rows.push_back(f);
    return true;
  });
  EXPECT_FALSE(err) << err->Message;
  return rows;
}

std::string show(const Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    std::vector<std::string_view> v(r.begin(), r.end());
    chanvet::utils::AppendCsvRecord(out, v);
  }
  return out;
}

// The rows of a CSV file with the column `masked` (when not empty) as "%MS":
// times differ from run to run.
Rows maskedRows(const std::string& text, const std::string& masked) {
  Rows rows = csvRows(text);
  if (rows.empty()) return rows;
  std::size_t col = rows[0].size();
  for (std::size_t i = 0; i < rows[0].size(); ++i)
    if (rows[0][i] == masked) col = i;
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (col < rows[r].size() && !rows[r][col].empty()) rows[r][col] = "%MS";
  return rows;
}

// Every record of a file chanvet wrote ends with CRLF, and no bare LF is
// outside quotes (the rows above are parsed; this looks at the bytes).
void expectCrlf(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '\n' && !quoted) {
      EXPECT_EQ(text[i - 1], '\r') << "bare LF at byte " << i;
    }
  }
}

// Compares the files of `out` with those of kExpected/`name`, with the
// placeholders filled in.
void expectFiles(const fs::path& out, const std::string& name,
                 const std::map<std::string, std::string>& values,
                 const std::vector<std::string>& files) {
  std::vector<std::string> present;
  for (const auto& e : fs::directory_iterator(out)) present.push_back(e.path().filename());
  std::sort(present.begin(), present.end());
  std::vector<std::string> want = files;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(present, want) << "the files in " << out;
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    const std::string expected = fill(readFile(kExpected / name / f), values);
    const std::string actual = readFile(out / f);
    if (f.ends_with(".csv")) {
      expectCrlf(actual);
      EXPECT_EQ(show(maskedRows(actual, "ms")), show(csvRows(expected)));
    } else {
      EXPECT_EQ(actual, expected);
    }
  }
}

const std::vector<std::string> kFiles = {"online.m3u", "failed.m3u", "results.csv", "summary.md"};

// A stream (206 of 512 bytes), a missing page and a redirect to itself.
void serveStreams(httplib::Server& s) {
  s.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_header("Content-Range", "bytes 0-511/188000");
    res.set_content(std::string(512, 'G'), "video/mp2t");
  });
  s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>gone</html>", "text/html");
  });
  s.Get("/loop",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
}

TEST(ResultFiles, AnEntryOfEveryReason) {
  chanvet::testing::LocalServer http;
  serveStreams(http.server());
  http.Start();
  auto pki = chanvet::testing::TestPki::Make();
  ASSERT_TRUE(pki.Ok()) << pki.Failure;
  chanvet::testing::LocalServer tls(
      std::make_unique<httplib::SSLServer>(pki.ServerCert.c_str(), pki.ServerKey.c_str()));
  serveStreams(tls.server());
  tls.Start();
  chanvet::testing::SilentServer silent;
  const int refused = chanvet::testing::freePort();

  TempDir dir;
  const std::map<std::string, std::string> values = {{"%HTTP", std::to_string(http.Port())},
                                                     {"%TLS", std::to_string(tls.Port())},
                                                     {"%SILENT", std::to_string(silent.Port())},
                                                     {"%REFUSED", std::to_string(refused)},
                                                     {"%DIR", dir.path().string()}};
  dir.write("playlist.m3u", fill(readFile(kExpected / "reasons" / "playlist.m3u"), values));

  // The never answering server holds the run for its time limit (8 s for
  // fewer than ten channels).
  const ProgramResult r =
      RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expectFiles(dir.path() / "out", "reasons", values, kFiles);
}

// Channels that answer or not as the test says, by path.
class SwitchServer {
 public:
  SwitchServer() {
    srv_->Get(R"(/live/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::lock_guard lock(mu_);
      if (up_.count(name) && up_[name]) {
        res.status = 206;
        res.set_content(std::string(512, 'G'), "video/mp2t");
      } else {
        res.status = 404;
        res.set_content("gone", "text/plain");
      }
    });
    srv_.Start();
  }
  void Set(const std::string& name, bool up) {
    std::lock_guard lock(mu_);
    up_[name] = up;
  }
  int Port() const { return srv_.Port(); }

 private:
  chanvet::testing::LocalServer srv_;
  std::mutex mu_;
  std::map<std::string, bool> up_;
};

TEST(ResultFiles, BaselineWithTwoBrokenAndOneRecovered) {
  SwitchServer s;
  TempDir dir;
  const std::map<std::string, std::string> values = {{"%HTTP", std::to_string(s.Port())},
                                                     {"%DIR", dir.path().string()}};
  dir.write("playlist.m3u", fill(readFile(kExpected / "baseline" / "playlist.m3u"), values));

  for (const char* up : {"news", "sport", "kids"}) s.Set(up, true);
  s.Set("music", false);
  const ProgramResult before =
      RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "then"}, dir.path().string());
  ASSERT_EQ(before.status, 0) << before.Describe() << "\n" << before.err;

  // news and sport break, music recovers, kids stays up
  s.Set("news", false);
  s.Set("sport", false);
  s.Set("music", true);
  const ProgramResult after = RunChanvet(
      {"check", "-q", "-f", "playlist.m3u", "-o", "now", "--baseline", "then/results.csv"},
      dir.path().string());
  ASSERT_EQ(after.status, 0) << after.Describe() << "\n" << after.err;
  EXPECT_EQ(after.err, "");
  expectFiles(dir.path() / "now", "baseline", values,
              {"online.m3u", "failed.m3u", "results.csv", "summary.md", "changes.csv"});
}

TEST(ResultFiles, StandardInputIsOnePlaylistForEveryPass) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  chanvet::testing::Program p;
  p.argv = {CHANVET_BINARY, "check", "-f", "-", "-o", "out", "--repeat", "2", "--every", "0"};
  p.dir = dir.path().string();
  p.feedInput = true;
  const std::string port = std::to_string(s.Port());
  p.input = "#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:" + port + "/live/news\n" +
            "#EXTINF:-1,Music\nhttp://127.0.0.1:" + port + "/live/music\n";
  const ProgramResult r = chanvet::testing::RunProgram(p);
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.err, "");
  // both passes read it (the second from what the first kept)
  std::size_t reads = 0, checked = 0;
  for (std::size_t at = r.out.find("Reading file... (-)\n"); at != std::string::npos;
       at = r.out.find("Reading file... (-)\n", at + 1))
    ++reads;
  for (std::size_t at = r.out.find("Checked successfully! online=1 "); at != std::string::npos;
       at = r.out.find("Checked successfully! online=1 ", at + 1))
    ++checked;
  EXPECT_EQ(reads, 2u) << r.out;
  EXPECT_EQ(checked, 2u) << r.out;
  EXPECT_NE(r.out.find("Playlist from standard input\n"), std::string::npos) << r.out;
  const Rows rows = maskedRows(readFile(dir.path() / "out" / "results.csv"), "ms");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "-");
  EXPECT_EQ(rows[1][2], "News");
  EXPECT_EQ(rows[1][5], "online");
  EXPECT_EQ(rows[2][5], "offline");
  EXPECT_EQ(rows[2][6], "http-status");
}

// The gates in summary.md and on standard error. A repeated URL counts once
// in the share that summary.md shows and --fail-under compares: 1 of the 2
// channels online (50.00%), though 2 of the 3 entries are.
TEST(ResultFiles, TheGatesAndTheirResults) {
  chanvet::testing::LocalServer http;
  serveStreams(http.server());
  http.Start();
  TempDir dir;
  const std::string port = std::to_string(http.Port());
  dir.write("playlist.m3u", "#EXTM3U\n#EXTINF:-1,Live\nhttp://127.0.0.1:" + port +
                                "/stream\n#EXTINF:-1,Gone\nhttp://127.0.0.1:" + port +
                                "/gone\n#EXTINF:-1,Live again\nhttp://127.0.0.1:" + port +
                                "/stream\n");
  const std::string gates =
      "# Channel check\n\n## Gates\n\n| gate | result |\n|---|---|\n"
      "| --fail-under 60% | failed: 50.00% of the probed channels online (1 of 2) |\n"
      "| --strict | passed |\n\n1 of 1 playlists read.\n";
  ProgramResult r = RunChanvet(
      {"check", "-q", "--strict", "--fail-under", "60", "-f", "playlist.m3u", "-o", "out"},
      dir.path().string());
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "--fail-under 60%: 50.00% of the probed channels online (1 of 2), below the "
            "threshold\n");
  std::string md = readFile(dir.path() / "out" / "summary.md");
  EXPECT_EQ(md.substr(0, gates.size()), gates) << md;
  EXPECT_NE(md.find("| **total** | 3 | 3 | 2 | 1 | 0 | 50.00% |"), std::string::npos) << md;

  // met: no line on standard error, the gate passed in summary.md
  r = RunChanvet({"check", "-q", "--fail-under", "50", "-f", "playlist.m3u", "-o", "out"},
                 dir.path().string());
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  md = readFile(dir.path() / "out" / "summary.md");
  EXPECT_NE(md.find("| --fail-under 50% | passed: 50.00% of the probed channels online (1 of "
                    "2) |\n\n1 of 1"),
            std::string::npos)
      << md;

  // --strict ends the run before any probe; summary.md says why
  r = RunChanvet({"check", "-q", "--strict", "--fail-under", "60", "-f", "missing.m3u", "-f",
                  "playlist.m3u", "-o", "out"},
                 dir.path().string());
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.err, "Warning: File read error: stat " + (dir.path() / "missing.m3u").string() +
                       ": No such file or directory, skipping\n"
                       "--strict: 1 named playlist cannot be used, nothing is checked\n");
  EXPECT_EQ(readFile(dir.path() / "out" / "summary.md"),
            "# Channel check\n\n## Gates\n\n| gate | result |\n|---|---|\n"
            "| --fail-under 60% | no share: no channel was probed |\n"
            "| --strict | failed: 1 named playlist could not be used |\n\n"
            "There were no playlists to check.\n");
  EXPECT_EQ(readFile(dir.path() / "out" / "results.csv").find("Live"), std::string::npos);
}

// A folder where no file can be made: every file is reported, the run
// still ends (the report is printed) and the status is 4.
TEST(ResultFiles, AFolderThatTakesNoFile) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  dir.write("playlist.m3u", "#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:" +
                                std::to_string(s.Port()) + "/live/news\n");
  // /proc takes no new file, root or not
  const ProgramResult r =
      RunChanvet({"check", "-jq", "-f", "playlist.m3u", "-o", "/proc"}, dir.path().string());
  EXPECT_EQ(r.status, 4) << r.Describe();
  EXPECT_EQ(r.out.rfind("[{\"code\"", 0), 0u) << r.out;
  for (const auto& f : kFiles)
    EXPECT_NE(r.err.find("Error: cannot write the result files: create /proc/" + f + ": "),
              std::string::npos)
        << f << "\n"
        << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
}

// A write that fails half-way (the file size limit: root too is held to it)
// leaves the previous file as it was and no temporary file behind.
TEST(ResultFiles, AFailedWriteKeepsThePreviousFile) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  // Half of them offline, so that every file, the summary too, is over 2 KiB.
  std::string list = "#EXTM3U\n";
  for (int i = 0; i < 60; ++i)
    list += "#EXTINF:-1 group-title=\"A group name long enough to fill the files\",Channel " +
            std::to_string(i) + " with a long title\nhttp://127.0.0.1:" + std::to_string(s.Port()) +
            (i % 2 ? "/live/news?" : "/live/music?") + std::to_string(i) + "\n";
  dir.write("playlist.m3u", list);
  fs::create_directory(dir.path() / "out");
  for (const auto& f : kFiles) dir.write("out/" + f, "previous " + f + "\n");

  // 4 blocks of 512 bytes: each file is bigger. The signal of the limit
  // keeps its default action here: chanvet itself must not die of it.
  chanvet::testing::Program p;
  p.argv = {"sh", "-c", "ulimit -f 4 && exec \"$0\" check -q -f playlist.m3u -o out",
            CHANVET_BINARY};
  p.dir = dir.path().string();
  const ProgramResult r = chanvet::testing::RunProgram(p);
  EXPECT_EQ(r.status, 4) << r.Describe() << "\n" << r.err;
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f);
    EXPECT_EQ(readFile(dir.path() / "out" / f), "previous " + f + "\n");
    EXPECT_NE(
        r.err.find("Error: cannot write the result files: write out/" + f + ": File too large\n"),
        std::string::npos)
        << r.err;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "out"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left.size(), kFiles.size()) << "temporary files left behind";
}

// HLS, DASH and plain answers as --deep sees them: the verdicts, reasons and
// stream facts of results.csv, the stream facts of summary.md; then a run
// without --deep reads that results.csv as its baseline.
void serveDeep(httplib::Server& s) {
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.64001f\","
      "FRAME-RATE=50\n"
      "hi/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,CODECS=\"avc1.640028,mp4a.40.2\","
      "FRAME-RATE=25\n"
      "fhd/index.m3u8\n";
  const std::string live =
      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\ns1.ts\n#EXTINF:6,\ns2.ts\n";
  const std::string ts = [] {
    std::string b(188 * 4, '\x11');
    for (std::size_t i = 0; i < b.size(); i += 188) b[i] = '\x47';
    return b;
  }();
  std::string mp4(
      "\0\0\0\x18"
      "ftypisom\0\0\x02\0isomiso2\0\0\x01\0moov",
      32);
  mp4.append(100, '\0');
  auto text = [&s](const std::string& path, int status, std::string body, std::string type) {
    s.Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  };
  const std::string hls = "application/vnd.apple.mpegurl";
  text("/hls/master.m3u8", 200, master, hls);
  text("/hls/hi/index.m3u8", 200, live, hls);
  text("/hls/hi/s2.ts", 200, ts, "video/mp2t");
  text("/hls/deadvar.m3u8", 200,
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=1280x720\nnone/index.m3u8\n", hls);
  text("/hls/seg404.m3u8", 200, live, hls);
  text("/hls/drm.m3u8", 200,
       "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:6,\nd.ts\n#EXT-X-ENDLIST\n",
       hls);
  text("/hls/d.ts", 200, ts, "video/mp2t");
  text("/login", 200, "<!DOCTYPE html><html><body><form>Sign in</form></body></html>", "text/html");
  text("/dash/live.mpd", 200,
       "<MPD type=\"static\"><Period><AdaptationSet mimeType=\"video/mp4\">"
       "<SegmentTemplate initialization=\"$RepresentationID$/init.mp4\" media=\"$Number$.m4s\"/>"
       "<Representation id=\"v1\" bandwidth=\"900000\" width=\"960\" height=\"540\" "
       "codecs=\"avc1.4d401f\" frameRate=\"30000/1001\"/>"
       "</AdaptationSet></Period></MPD>",
       "application/dash+xml");
  text("/dash/v1/init.mp4", 200, mp4, "video/mp4");
  text("/movie.mp4", 200, mp4, "video/mp4");
  text("/gone", 404, "<html>gone</html>", "text/html");
}

TEST(ResultFiles, DeepStreamFactsAndABaselineOfThem) {
  chanvet::testing::LocalServer http(8);
  serveDeep(http.server());
  http.Start();
  TempDir dir;
  const std::map<std::string, std::string> values = {{"%HTTP", std::to_string(http.Port())},
                                                     {"%DIR", dir.path().string()}};
  dir.write("playlist.m3u", fill(readFile(kExpected / "deep" / "playlist.m3u"), values));
  const ProgramResult r =
      RunChanvet({"check", "-q", "--deep", "-f", "playlist.m3u", "-o", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expectFiles(dir.path() / "out", "deep", values, kFiles);

  // the plain check, against the deep one: what the deep check failed is
  // online to it (the login page, the dead variant, the missing segments)
  const ProgramResult plain = RunChanvet(
      {"check", "-q", "-f", "playlist.m3u", "-o", "plain", "--baseline", "out/results.csv"},
      dir.path().string());
  ASSERT_EQ(plain.status, 0) << plain.Describe() << "\n" << plain.err;
  EXPECT_EQ(plain.err, "");
  const Rows changes = csvRows(readFile(dir.path() / "plain" / "changes.csv"));
  std::vector<std::string> recovered;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i][0], "recovered");
    recovered.push_back(changes[i][3] + " " + changes[i][8]);
  }
  EXPECT_EQ(recovered, (std::vector<std::string>{"Dead Variant HD variant-unreachable",
                                                 "Segments Gone segment-unreachable",
                                                 "Login Page not-a-stream"}));
  // and its results.csv has the eleven columns only
  const Rows rows = csvRows(readFile(dir.path() / "plain" / "results.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].size(), 11u);
}

}  // namespace
