// The result files of --output-dir, end to end against local servers: an
// entry of every reason, a baseline with channels that broke and recovered,
// files that cannot be written, a playlist on standard input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <simdjson.h>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/csv_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"
#include "utils/csv.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::csvRows;
using chanvet::testing::readFile;
using Rows = chanvet::testing::CsvRows;
using chanvet::testing::ProgramResult;
using chanvet::testing::RunChanvet;
using chanvet::testing::TempDir;

const fs::path kExpected = fs::path(CHANVET_SOURCE_DIR) / "tests" / "e2e" / "results";

std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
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

// run.json of a folder, parsed: `doc` points into `parser`.
void readManifest(const fs::path& out, simdjson::dom::parser& parser, simdjson::dom::element& doc) {
  const std::string text = readFile(out / "run.json");
  ASSERT_EQ(parser.parse(text).get(doc), simdjson::SUCCESS) << text;
}

bool manifestComplete(const fs::path& out) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  readManifest(out, parser, doc);
  bool complete = false;
  return doc["complete"].get(complete) == simdjson::SUCCESS && complete;
}

// Compares the files of `out` with those of kExpected/`name`, with the
// placeholders filled in; run.json is there too and says the run is
// complete.
void expectFiles(const fs::path& out, const std::string& name,
                 const std::map<std::string, std::string>& values,
                 const std::vector<std::string>& files) {
  std::vector<std::string> present;
  for (const auto& e : fs::directory_iterator(out)) present.push_back(e.path().filename());
  std::sort(present.begin(), present.end());
  std::vector<std::string> want = files;
  want.push_back("run.json");
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(manifestComplete(out));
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
  const int refused = chanvet::testing::refusedPort();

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

// --exclude: the matching entries are not probed, stay in online.m3u as
// they stand and are skipped as excluded in results.csv and summary.md; the
// online share (and so --fail-under) counts only the probed channels. A
// pattern that matches nothing changes no file.
TEST(ResultFiles, ExcludedEntriesAreKeptAndNotProbed) {
  chanvet::testing::LocalServer http;
  serveStreams(http.server());
  std::atomic<int> pages{0};
  http.server().Get(R"(/(watch|player/embed))",
                    [&](const httplib::Request&, httplib::Response& res) {
                      ++pages;
                      res.set_content("<html>a page</html>", "text/html");
                    });
  http.Start();
  TempDir dir;
  const std::map<std::string, std::string> values = {{"%HTTP", std::to_string(http.Port())},
                                                     {"%DIR", dir.path().string()}};
  dir.write("playlist.m3u", fill(readFile(kExpected / "exclude" / "playlist.m3u"), values));

  ProgramResult r = RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "out", "--exclude",
                                R"(/watch\?)", "--exclude", "/player/", "--fail-under", "50"},
                               dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(pages.load(), 0);
  // without --fail-under, so that summary.md has no gates section
  r = RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "out", "--exclude", R"(/watch\?)",
                  "--exclude", "/player/"},
                 dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(pages.load(), 0);
  expectFiles(dir.path() / "out", "exclude", values, kFiles);

  // a pattern that matches nothing: the files of a run without one
  r = RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "plain"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  r = RunChanvet(
      {"check", "-q", "-f", "playlist.m3u", "-o", "none", "--exclude", "^https?://nowhere\\."},
      dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(pages.load(), 4);  // two pages, probed by each of the two runs

  // against a baseline in which the pages were probed (and online), the
  // excluded entries are not compared: no change at all
  r = RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "against", "--baseline",
                  "plain/results.csv", "--exclude", R"(/watch\?)", "--exclude", "/player/"},
                 dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(pages.load(), 4);
  EXPECT_EQ(readFile(dir.path() / "against" / "changes.csv"),
            "change,playlist,line,title,url,verdict,reason,baseline_verdict,baseline_reason\r\n");
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f);
    const std::string plain = readFile(dir.path() / "plain" / f);
    const std::string none = readFile(dir.path() / "none" / f);
    if (f.ends_with(".csv"))
      EXPECT_EQ(show(maskedRows(none, "ms")), show(maskedRows(plain, "ms")));
    else
      EXPECT_EQ(none, plain);
  }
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
  // and names the file that stopped it
  const std::string stopped = readFile(dir.path() / "out" / "summary.md");
  EXPECT_EQ(stopped.substr(0, stopped.find("\n\n", stopped.find("| --strict"))),
            "# Channel check\n\n## Gates\n\n| gate | result |\n|---|---|\n"
            "| --fail-under 60% | no share: no channel was probed |\n"
            "| --strict | failed: 1 named playlist could not be used |")
      << stopped;
  EXPECT_NE(stopped.find("## Playlists not read\n\n| playlist | error |\n|---|---|\n| " +
                         (dir.path() / "missing.m3u").string() + " | File read error: stat "),
            std::string::npos)
      << stopped;
  EXPECT_NE(stopped.find("| **total** | 0 | 0 | 0 | 0 | 0 | - |"), std::string::npos) << stopped;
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
  // run.json at the start and after the pass
  const std::string manifest = "Error: cannot write the result files: create /proc/run.json: ";
  const std::size_t first = r.err.find(manifest);
  EXPECT_EQ(r.err.rfind(manifest, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(manifest, first + 1), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;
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
  // run.json is small enough to be written, and says the run is not complete
  EXPECT_EQ(left.size(), kFiles.size() + 1) << "temporary files left behind";
  EXPECT_FALSE(manifestComplete(dir.path() / "out"));
}

// A --file that cannot be read is left out of the pass, and summary.md says
// so beside the playlists that could not be downloaded.
TEST(ResultFiles, TheSummaryNamesTheFilesNotRead) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  const std::string port = std::to_string(s.Port());
  dir.write("one.m3u", "#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:" + port + "/live/news\n");
  const ProgramResult r = RunChanvet({"check", "-q", "-f", "one.m3u,missing.m3u", "-u",
                                      "http://127.0.0.1:" + port + "/live/gone.m3u", "-o", "out"},
                                     dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  const std::string md = readFile(dir.path() / "out" / "summary.md");
  const std::string missing = (dir.path() / "missing.m3u").string();
  EXPECT_NE(md.find("\n1 of 3 playlists read.\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\n## Playlists not read\n\n| playlist | error |\n|---|---|\n"
                    "| " +
                    missing + " | File read error: stat " + missing +
                    ": No such file or directory |\n"
                    "| http://127.0.0.1:" +
                    port + "/live/gone.m3u | HTTP status 404 |\n"),
            std::string::npos)
      << md;
}

// online.m3u and failed.m3u end the lines they add (the header, the
// comments, a last line that had no end) as the playlist's own lines end:
// a CRLF playlist gives CRLF files, an LF one LF lines.
TEST(ResultFiles, TheM3uFilesKeepThePlaylistsLineEnds) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  const std::string base = "http://127.0.0.1:" + std::to_string(s.Port()) + "/live/";
  // the last line has no line end
  dir.write("crlf.m3u", "#EXTM3U x-tvg-url=\"e.xml\"\r\n#EXTINF:-1,News\r\n" + base +
                            "news\r\n#EXTINF:-1,Gone\r\n" + base + "gone\r\n#EXTINF:-1,Up\r\n" +
                            base + "news?2");
  dir.write("lf.m3u",
            "#EXTM3U\n#EXTINF:-1,Down\n" + base + "down\n#EXTINF:-1,Also\n" + base + "news?3");
  const ProgramResult r =
      RunChanvet({"check", "-q", "-f", "crlf.m3u,lf.m3u", "-o", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(readFile(dir.path() / "out" / "online.m3u"),
            "#EXTM3U x-tvg-url=\"e.xml\"\r\n#EXTINF:-1,News\r\n" + base +
                "news\r\n#EXTINF:-1,Up\r\n" + base + "news?2\r\n#EXTINF:-1,Also\n" + base +
                "news?3\n");
  EXPECT_EQ(readFile(dir.path() / "out" / "failed.m3u"),
            "#EXTM3U x-tvg-url=\"e.xml\"\r\n# chanvet: offline http-status 404\r\n"
            "#EXTINF:-1,Gone\r\n" +
                base + "gone\r\n# chanvet: offline http-status 404\n#EXTINF:-1,Down\n" + base +
                "down\n");

  // a CRLF playlist alone: no bare LF anywhere
  const ProgramResult one =
      RunChanvet({"check", "-q", "-f", "crlf.m3u", "-o", "one"}, dir.path().string());
  ASSERT_EQ(one.status, 0) << one.Describe() << "\n" << one.err;
  for (const char* f : {"online.m3u", "failed.m3u"}) {
    const std::string text = readFile(dir.path() / "one" / f);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << f << " byte " << i;
      }
    }
  }
}

// A registry playlist is named by its code in results.csv and summary.md
// whether it is downloaded or read from a file (src = -f), read or not, in
// every pass.
TEST(ResultFiles, RegistryPlaylistsAreNamedByTheirCode) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  const std::string base = "http://127.0.0.1:" + std::to_string(s.Port()) + "/live/";
  const std::string list = "#EXTM3U\n#EXTINF:-1,News\n" + base + "news\n";
  dir.write("local.m3u", list);
  dir.write("playlists.ini",
            "[fromfile]\nname = From a file\nsrc = -f\npls = " + dir.file("local.m3u") +
                "\n\n[nofile]\nsrc = -f\npls = " + dir.file("missing.m3u") +
                "\n\n[web]\npls = " + base + "gone.m3u\n");
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{"-c", "fromfile,nofile,web"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(selection.empty() ? "the whole registry" : "by code");
    std::vector<std::string> argv = {"check", "-q", "-o", "out", "--repeat", "2", "--every", "0"};
    argv.insert(argv.end(), selection.begin(), selection.end());
    const ProgramResult r = RunChanvet(argv, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
    const Rows rows = csvRows(readFile(dir.path() / "out" / "results.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "fromfile");
    const std::string md = readFile(dir.path() / "out" / "summary.md");
    EXPECT_NE(md.find("\n| fromfile | 1 | 1 | 1 | 0 | 0 | 100.00% |"), std::string::npos) << md;
    EXPECT_NE(md.find("\n| nofile | "), std::string::npos) << md;
    EXPECT_NE(md.find("\n| web | HTTP status 404 |"), std::string::npos) << md;
    EXPECT_EQ(md.find(dir.file("local.m3u")), std::string::npos) << md;
  }
}

// run.json tells a folder of a run that was stopped from one that ended:
// written at the start, it says complete: false until the last pass's files
// are written. The command line is there with the playlist URL's password
// masked.
TEST(ResultFiles, TheManifestSaysWhetherTheRunEnded) {
  chanvet::testing::SilentServer silent;
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  const std::string port = std::to_string(s.Port());
  dir.write("playlist.m3u", "#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:" + port +
                                "/live/news\n#EXTINF:-1,Silent\nhttp://127.0.0.1:" +
                                std::to_string(silent.Port()) + "/never\n");
  dir.write("quick.m3u", "#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:" + port + "/live/news\n");

  // stopped while it waits on the silent channel: killed once run.json is there
  chanvet::testing::Program p;
  p.argv = {"sh", "-c",
            "\"$0\" check -q -f playlist.m3u -o out & pid=$!; i=0; "
            "while [ ! -e out/run.json ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
            "kill -9 $pid; wait $pid; exit 0",
            CHANVET_BINARY};
  p.dir = dir.path().string();
  const ProgramResult killed = chanvet::testing::RunProgram(p);
  ASSERT_EQ(killed.status, 0) << killed.Describe() << "\n" << killed.err;
  {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    readManifest(dir.path() / "out", parser, doc);
    EXPECT_FALSE(doc["complete"].get_bool().value());
    EXPECT_TRUE(doc["endedAt"].is_null());
    EXPECT_EQ(doc["passes"].get_array().value().size(), 0u);
  }

  // two passes that end: complete, both passes there
  const std::string url = "http://me:secret@127.0.0.1:" + port + "/live/nothing.m3u";
  const ProgramResult r = RunChanvet(
      {"check", "-q", "-f", "quick.m3u", "-u", url, "-o", "out", "--repeat", "2", "--every", "0"},
      dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  const std::string text = readFile(dir.path() / "out" / "run.json");
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  readManifest(dir.path() / "out", parser, doc);
  EXPECT_TRUE(doc["complete"].get_bool().value());
  // "chanvet v1.2.3\n" of `chanvet version`
  const std::string shown = RunChanvet({"version"}, dir.path().string()).out;
  ASSERT_TRUE(shown.starts_with("chanvet v")) << shown;
  const std::string version = shown.substr(9, shown.size() - 10);
  EXPECT_EQ(std::string_view(doc["version"].get_string().value()), version);
  std::vector<std::string> words;
  const simdjson::dom::array line = doc["commandLine"].get_array().value();
  for (auto w : line) words.emplace_back(std::string_view(w.get_string().value()));
  EXPECT_EQ(words,
            (std::vector<std::string>{CHANVET_BINARY, "check", "-q", "-f", "quick.m3u", "-u",
                                      "http://me:***@127.0.0.1:" + port + "/live/nothing.m3u", "-o",
                                      "out", "--repeat", "2", "--every", "0"}));
  auto isTime = [](simdjson::dom::element e) {
    std::string_view t;
    if (e.get(t) != simdjson::SUCCESS || t.size() != 20) return false;
    const std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
    for (std::size_t i = 0; i < t.size(); ++i)
      if (form[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != form[i]) return false;
    return true;
  };
  EXPECT_TRUE(isTime(doc["startedAt"]));
  EXPECT_TRUE(isTime(doc["endedAt"]));
  const simdjson::dom::array passes = doc["passes"].get_array().value();
  ASSERT_EQ(passes.size(), 2u);
  for (auto pass : passes) {
    EXPECT_TRUE(isTime(pass["startedAt"]));
    EXPECT_TRUE(isTime(pass["endedAt"]));
    EXPECT_EQ(pass["playlists"].get_int64().value(), 2);
    EXPECT_EQ(pass["playlistsRead"].get_int64().value(), 1);
    EXPECT_EQ(pass["channelsOnline"].get_int64().value(), 1);
    EXPECT_EQ(pass["channelsOffline"].get_int64().value(), 0);
    EXPECT_TRUE(pass["filesWritten"].get_bool().value());
  }
}

// The id of a process that has ended: a child that exits at once, reaped.
pid_t endedPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A run writes every file anew (a new file renamed over the old: a hard or
// symbolic link in the folder is replaced, what it points at is left), removes
// chanvet's own files that it does not write and the temporary files of
// runs that have ended, and leaves every other file as it was.
TEST(ResultFiles, AReusedFolderKeepsOnlyWhatThisRunWrote) {
  SwitchServer s;
  s.Set("news", true);
  TempDir dir;
  dir.write("playlist.m3u", "#EXTM3U\n#EXTINF:-1,News\nhttp://127.0.0.1:" +
                                std::to_string(s.Port()) + "/live/news\n");
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  const std::string ended = std::to_string(endedPid());
  const std::string live = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      "notes.txt",                         // not chanvet's
      "changes.csv.bak",                   // not one of its names
      ".notes.txt.tmp-" + ended + "-0",    // the pattern, but not its name
      ".results.csv.tmp-" + live + "-3",   // of a process that runs
      ".online.m3u.tmp-" + ended + "-x",   // not the pattern
      ".online.m3u.tmp-" + ended + "-",    // not the pattern
      ".online.m3u.tmp--0",                // no process
      ".summary.md.tmp-0-0",               // no process
      ".failed.m3u.tmp-99999999999999-0",  // no process id
  };
  for (const auto& f : kept) dir.write("out/" + f, "keep " + f + "\n");
  const std::vector<std::string> removed = {
      "changes.csv",  // of an earlier run with --baseline
      ".results.csv.tmp-" + ended + "-0",
      ".changes.csv.tmp-" + ended + "-12",
      ".run.json.tmp-" + ended + "-1",
  };
  for (const auto& f : removed) dir.write("out/" + f, "stale " + f + "\n");
  // a temporary name that is a folder is no file of chanvet's
  fs::create_directory(out / (".failed.m3u.tmp-" + ended + "-2"));
  dir.write("elsewhere.csv", "elsewhere\n");
  fs::create_hard_link(dir.path() / "elsewhere.csv", out / "results.csv");
  dir.write("target.m3u", "target\n");
  fs::create_symlink("../target.m3u", out / "online.m3u");

  const ProgramResult r =
      RunChanvet({"check", "-q", "-f", "playlist.m3u", "-o", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.err, "");

  for (const auto& f : kept) EXPECT_EQ(readFile(out / f), "keep " + f + "\n") << f;
  for (const auto& f : removed) EXPECT_FALSE(fs::exists(out / f)) << f;
  EXPECT_TRUE(fs::is_directory(out / (".failed.m3u.tmp-" + ended + "-2")));
  EXPECT_EQ(readFile(dir.path() / "elsewhere.csv"), "elsewhere\n");
  EXPECT_EQ(readFile(dir.path() / "target.m3u"), "target\n");
  EXPECT_FALSE(fs::is_symlink(out / "online.m3u"));
  EXPECT_NE(readFile(out / "online.m3u").find("http://127.0.0.1:"), std::string::npos);
  EXPECT_NE(readFile(out / "results.csv").find(",News,"), std::string::npos);
  std::vector<std::string> visible;
  for (const auto& e : fs::directory_iterator(out))
    if (!e.path().filename().string().starts_with('.')) visible.push_back(e.path().filename());
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(visible,
            (std::vector<std::string>{"changes.csv.bak", "failed.m3u", "notes.txt", "online.m3u",
                                      "results.csv", "run.json", "summary.md"}));
}

// HLS, DASH and plain answers as --deep sees them: the verdicts, reasons and
// stream facts of results.csv, the stream facts of summary.md; then a run
// without --deep reads that results.csv as its baseline, and the other way round.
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
  // online to it (the login page, the dead variant, the missing segments),
  // which is not compared, with a word on standard error
  const ProgramResult plain = RunChanvet(
      {"check", "-q", "-f", "playlist.m3u", "-o", "plain", "--baseline", "out/results.csv"},
      dir.path().string());
  ASSERT_EQ(plain.status, 0) << plain.Describe() << "\n" << plain.err;
  EXPECT_EQ(plain.err,
            "Warning: --baseline out/results.csv was written with --deep: entries that only the "
            "deep check failed are not compared\n");
  EXPECT_EQ(csvRows(readFile(dir.path() / "plain" / "changes.csv")).size(), 1u)
      << readFile(dir.path() / "plain" / "changes.csv");
  // and the other way round
  const ProgramResult deep = RunChanvet({"check", "-q", "--deep", "-f", "playlist.m3u", "-o",
                                         "deep", "--baseline", "plain/results.csv"},
                                        dir.path().string());
  ASSERT_EQ(deep.status, 0) << deep.Describe() << "\n" << deep.err;
  EXPECT_EQ(deep.err,
            "Warning: --baseline plain/results.csv was written without --deep: entries that only "
            "the deep check failed are not compared\n");
  EXPECT_EQ(csvRows(readFile(dir.path() / "deep" / "changes.csv")).size(), 1u)
      << readFile(dir.path() / "deep" / "changes.csv");
  // and its results.csv has the eleven columns only
  const Rows rows = csvRows(readFile(dir.path() / "plain" / "results.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].size(), 11u);
}

}  // namespace
