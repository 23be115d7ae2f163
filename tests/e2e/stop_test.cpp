// SIGINT and SIGTERM during a run with --output-dir, end to end: the files
// hold what was checked, the rest is not-checked, run.json says the run did
// not end, and the process still ends by the signal. The server answers the
// first requests at once and holds the later ones, and the run probes one
// channel at a time, so that when a held request arrives the ones before it
// are done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/canned_server.hpp"
#include "support/counting_server.hpp"
#include "support/program.hpp"
#include "support/csv_rows.hpp"
#include "support/temp_dir.hpp"
#include "utils/csv.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::csvRows;
using chanvet::testing::readFile;
using Rows = chanvet::testing::CsvRows;
using chanvet::testing::CountingServer;
using chanvet::testing::ProgramResult;
using chanvet::testing::TempDir;

// A server whose first `fast` requests get a stream at once and every later
// one an answer only after longer than any test waits.
std::unique_ptr<CountingServer> heldAfter(std::size_t fast) {
  auto seen = std::make_shared<std::atomic<std::size_t>>(0);
  return std::make_unique<CountingServer>([seen, fast](const CountingServer::Request&) {
    const std::string ts =
        chanvet::testing::rawResponse(206, "video/mp2t", chanvet::testing::tsBytes(512));
    if (seen->fetch_add(1) < fast) return CountingServer::Reply::Bytes(ts);
    return CountingServer::Reply::Bytes(ts, std::chrono::milliseconds(120000));
  });
}

// A playlist of `n` channels on `port`, named "<name>-1" ... on paths
// /<name>/1 ...
std::string playlist(const std::string& name, int n, int port) {
  std::string out = "#EXTM3U\n";
  for (int i = 1; i <= n; ++i)
    out += "#EXTINF:-1," + name + "-" + std::to_string(i) +
           "\nhttp://127.0.0.1:" + std::to_string(port) + "/" + name + "/" + std::to_string(i) +
           "\n";
  return out;
}

// chanvet with `args` in `dir`, run on a thread of its own; its process id
// is read from a file the shell that starts it writes before it becomes it.
class Running {
 public:
  Running(const std::vector<std::string>& args, const TempDir& dir) : dir_(dir) {
    chanvet::testing::Program p;
    p.argv = {"/bin/sh", "-c", "echo $$ > chanvet.pid && exec \"$0\" \"$@\"", CHANVET_BINARY};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.dir = dir.path().string();
    thread_ = std::thread([this, p] { result_ = chanvet::testing::RunProgram(p); });
  }
  ~Running() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits (as long as the run's own limit allows) until `ready` holds.
  template <class Ready>
  bool WaitFor(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Send(int sig) {
    pid_t pid = 0;
    ASSERT_TRUE(WaitFor([&] {
      const std::string text = readFile(dir_.path() / "chanvet.pid");
      if (text.empty() || text.back() != '\n') return false;
      pid = static_cast<pid_t>(std::stol(text));
      return pid > 0;
    }));
    ASSERT_EQ(::kill(pid, sig), 0);
  }

  const ProgramResult& Result() {
    thread_.join();
    return result_;
  }

 private:
  const TempDir& dir_;
  std::thread thread_;
  ProgramResult result_;
};

// The files of the result folder whose names start with '.' (temporary ones).
std::vector<std::string> hiddenFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().front() == '.') out.push_back(e.path().filename().string());
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The verdicts of results.csv by title.
std::vector<std::pair<std::string, std::string>> verdicts(const Rows& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 1; i < rows.size(); ++i) out.emplace_back(rows[i][2], rows[i][5]);
  std::sort(out.begin(), out.end());
  return out;
}

// The run of `extra` stopped by SIGTERM once three of its six channels are
// done.
void stopAfterThree(const std::vector<std::string>& extra) {
  TempDir dir;
  auto server = heldAfter(3);
  dir.write("list.m3u", playlist("ch", 6, server->Port()));
  const fs::path out = dir.path() / "out";
  // A reused folder: what an earlier run left must not stand.
  fs::create_directories(out);
  std::ofstream(out / "results.csv") << "playlist,line,title,group,url,verdict,reason\r\n";
  std::vector<std::string> args = {"check", "-q",        "-f",  "list.m3u", "--parallel",
                                   "1",     "--timeout", "300", "-o",       out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  Running run(args, dir);
  // the fourth request is held: the three before it are done
  ASSERT_TRUE(run.WaitFor([&] { return server->Requests().size() >= 4; }));
  run.Send(SIGTERM);
  const ProgramResult& r = run.Result();
  EXPECT_EQ(r.signal, SIGTERM) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.err, "");

  const Rows rows = csvRows(readFile(out / "results.csv"));
  ASSERT_EQ(rows.size(), 7u) << readFile(out / "results.csv");
  std::size_t online = 0, notChecked = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i][5] == "online") {
      ++online;
      EXPECT_EQ(rows[i][6], "ok");
    } else {
      EXPECT_EQ(rows[i][5], "not-checked") << rows[i][2];
      EXPECT_EQ(rows[i][6], "interrupted") << rows[i][2];
      EXPECT_EQ(rows[i][7], "") << "no status of a probe that did not end";
      ++notChecked;
    }
  }
  EXPECT_EQ(online, 3u);
  EXPECT_EQ(notChecked, 3u);
  // The unchecked entries stay in online.m3u, and none is listed as failed.
  const std::string onlineM3u = readFile(out / "online.m3u");
  EXPECT_EQ(count(onlineM3u, "#EXTINF"), 6u) << onlineM3u;
  EXPECT_EQ(count(readFile(out / "failed.m3u"), "#EXTINF"), 0u);

  const std::string summary = readFile(out / "summary.md");
  EXPECT_NE(summary.find("**Interrupted**"), std::string::npos) << summary;
  EXPECT_NE(summary.find("3 entries were not checked"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" | 6 | 3 | 3 | 0 | 0 | 100.00% |"), std::string::npos) << summary;

  const std::string manifest = readFile(out / "run.json");
  EXPECT_NE(manifest.find("\"complete\":false"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("\"endedAt\":null"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"channelsOnline\":3,\"channelsOffline\":0"), std::string::npos)
      << manifest;
  EXPECT_EQ(hiddenFiles(out), std::vector<std::string>{});
}

TEST(Stop, SigtermWritesWhatWasCheckedAndTheRestAsNotChecked) { stopAfterThree({}); }

// A deep check's follow-ups end as promptly.
TEST(Stop, SigtermStopsADeepCheckToo) { stopAfterThree({"--deep"}); }

// Three playlists: the first checked whole, the second stopped in its
// second channel, the third never read; `extra` adds to the command line.
void stopInTheSecondPlaylist(const std::vector<std::string>& extra) {
  TempDir dir;
  auto server = heldAfter(3);
  dir.write("a.m3u", playlist("a", 2, server->Port()));
  dir.write("b.m3u", playlist("b", 3, server->Port()));
  dir.write("c.m3u", playlist("c", 2, server->Port()));
  const fs::path out = dir.path() / "out";
  std::vector<std::string> args = {"check",     "-q",  "-f",    "a.m3u",      "-f",
                                   "b.m3u",     "-f",  "c.m3u", "--parallel", "1",
                                   "--timeout", "300", "-o",    out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  Running run(args, dir);
  ASSERT_TRUE(run.WaitFor([&] { return server->Requests().size() >= 4; }));
  run.Send(SIGINT);
  const ProgramResult& r = run.Result();
  EXPECT_EQ(r.signal, SIGINT) << r.Describe() << "\n" << r.err;

  const Rows rows = csvRows(readFile(out / "results.csv"));
  const auto v = verdicts(rows);
  const std::vector<std::string> a = {v[0].second, v[1].second};
  EXPECT_EQ(a, (std::vector<std::string>{"online", "online"})) << readFile(out / "results.csv");
  ASSERT_EQ(v.size(), 5u) << "c.m3u was never read: no rows of it";
  std::size_t online = 0;
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(v[i].first.substr(0, 2), "b-");
    online += v[i].second == "online";
    if (v[i].second != "online") {
      EXPECT_EQ(v[i].second, "not-checked");
    }
  }
  EXPECT_EQ(online, 1u);
  for (const auto& seen : server->Requests()) EXPECT_EQ(seen.Path.find("/c/"), std::string::npos);

  const std::string summary = readFile(out / "summary.md");
  EXPECT_NE(summary.find("2 of 3 playlists read."), std::string::npos) << summary;
  EXPECT_NE(summary.find("## Playlists not checked\n\n| playlist |\n|---|\n| "), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("c.m3u |"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("## Playlists not read"), std::string::npos) << summary;
  EXPECT_EQ(count(readFile(out / "online.m3u"), "#EXTINF"), 5u);
  EXPECT_NE(readFile(out / "run.json").find("\"complete\":false"), std::string::npos);
  EXPECT_EQ(hiddenFiles(out), std::vector<std::string>{});
}

TEST(Stop, SigintNamesThePlaylistsNotReached) { stopInTheSecondPlaylist({}); }

// The same in a pool of two playlists: the first, whose probes were all in,
// is finished; the second is stopped with the pool; the third is not read.
TEST(Stop, SigintInAPoolOfPlaylists) { stopInTheSecondPlaylist({"--parallel-playlists", "2"}); }

// While the playlist downloads: it is read to its end, and then none of its
// channels is probed (whenever the signal lands, the probes are held).
TEST(Stop, SigtermWhileThePlaylistDownloads) {
  TempDir dir;
  auto body = std::make_shared<std::string>();
  CountingServer server([body](const CountingServer::Request& r) {
    if (r.Path == "/list.m3u")
      return CountingServer::Reply::Bytes(
          chanvet::testing::rawResponse(200, "audio/x-mpegurl", *body),
          std::chrono::milliseconds(500));
    return CountingServer::Reply::Bytes(
        chanvet::testing::rawResponse(206, "video/mp2t", chanvet::testing::tsBytes(512)),
        std::chrono::milliseconds(120000));
  });
  *body = playlist("ch", 3, server.Port());
  const fs::path out = dir.path() / "out";
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/list.m3u";
  Running run({"check", "-q", "-u", url, "--timeout", "300", "-o", out.string()}, dir);
  ASSERT_TRUE(run.WaitFor([&] { return server.Requests().size() >= 1; }));
  run.Send(SIGTERM);
  const ProgramResult& r = run.Result();
  EXPECT_EQ(r.signal, SIGTERM) << r.Describe() << "\n" << r.err;
  const auto v = verdicts(csvRows(readFile(out / "results.csv")));
  ASSERT_EQ(v.size(), 3u) << readFile(out / "results.csv");
  for (const auto& [title, verdict] : v) EXPECT_EQ(verdict, "not-checked") << title;
  EXPECT_EQ(count(readFile(out / "online.m3u"), "#EXTINF"), 3u);
  EXPECT_NE(readFile(out / "run.json").find("\"complete\":false"), std::string::npos);
}

// Between two passes: the first pass's files stand, and the pause ends at
// once.
TEST(Stop, SigtermBetweenPassesEndsThePause) {
  TempDir dir;
  auto server = heldAfter(100);
  dir.write("list.m3u", playlist("ch", 2, server->Port()));
  const fs::path out = dir.path() / "out";
  Running run(
      {"check", "-q", "-f", "list.m3u", "--repeat", "2", "--every", "3000", "-o", out.string()},
      dir);
  // run.json lists a pass once its files are written
  ASSERT_TRUE(run.WaitFor(
      [&] { return readFile(out / "run.json").find("\"filesWritten\"") != std::string::npos; }));
  run.Send(SIGTERM);
  const ProgramResult& r = run.Result();
  EXPECT_EQ(r.signal, SIGTERM) << r.Describe();
  const std::string manifest = readFile(out / "run.json");
  EXPECT_NE(manifest.find("\"complete\":false"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("\"endedAt\":null"), std::string::npos) << manifest;
  EXPECT_EQ(count(manifest, "\"filesWritten\""), 1u) << manifest;
  const auto v = verdicts(csvRows(readFile(out / "results.csv")));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].second, "online");
  EXPECT_EQ(v[1].second, "online");
}

// Without --output-dir no handler is installed: the signal ends the run
// where it stands, as it always did.
TEST(Stop, WithoutAResultFolderTheSignalEndsTheRunAsBefore) {
  TempDir dir;
  auto server = heldAfter(0);
  dir.write("list.m3u", playlist("ch", 2, server->Port()));
  Running run({"check", "-f", "list.m3u", "--parallel", "1", "--timeout", "300"}, dir);
  ASSERT_TRUE(run.WaitFor([&] { return server->Requests().size() >= 1; }));
  run.Send(SIGTERM);
  const ProgramResult& r = run.Result();
  EXPECT_EQ(r.signal, SIGTERM) << r.Describe();
  EXPECT_EQ(r.out.find("Stopped"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Checked successfully"), std::string::npos) << r.out;
}

}  // namespace
