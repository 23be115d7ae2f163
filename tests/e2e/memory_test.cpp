// Running out of memory: chanvet run under an address-space limit (prlimit), so
// that its allocations really fail. A playlist, the tag file, the registry or
// the .env file that does not fit fails by itself with "out of memory" and the
// run goes on; where the run cannot go on it ends with a message and status 1;
// it is never aborted.
//
// The sanitizers end the process on a failed allocation instead of throwing,
// so these runs use the chanvet built without them (CHANVET_UNSANITIZED_BINARY).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bulk_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace {

using chanvet::testing::BulkServer;
using chanvet::testing::Program;
using chanvet::testing::ProgramResult;
using chanvet::testing::RunProgram;
using chanvet::testing::TempDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool havePrlimit() { return std::system("prlimit --version >/dev/null 2>&1") == 0; }

// chanvet with `args` in `dir`, its address space limited to `limit` bytes.
ProgramResult runLimited(std::size_t limit, const std::vector<std::string>& args,
                         const std::string& dir) {
  Program p;
  p.argv = {"prlimit", "--as=" + std::to_string(limit), CHANVET_UNSANITIZED_BINARY};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.dir = dir;
  return RunProgram(p);
}

// A file of `size` bytes of `c` (on one line), written a block at a time.
void writeFilled(const std::string& path, std::string_view head, std::size_t size, char c) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  const std::string block(kMiB, c);
  for (std::size_t done = 0; done < size; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  out << '\n';
}

void expectNoAbort(const ProgramResult& r) {
  EXPECT_TRUE(r.Exited()) << r.Describe() << "\n" << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
}

void expectHas(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << text;
}

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havePrlimit()) GTEST_SKIP() << "prlimit (util-linux) is missing";
    dir_ = dir.path().string();
    empty = dir.write("empty.m3u", "#EXTM3U\n");
  }

  TempDir dir;
  std::string dir_;
  std::string empty;
};

// Files that never end: each fails what it is, and the run goes on.
TEST_F(OutOfMemory, EndlessFilesFailWhatTheyAre) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // log lines the run must show
  };
  const std::vector<Case> cases = {
      {"playlist",
       {"check", "--file", "/dev/zero", "--file", empty},
       {"Warning: read /dev/zero: out of memory, skipping\n", "Done! count=1 online=1 offline=0"}},
      {"tag file",
       {"check", "--tags", "/dev/zero", "--file", empty},
       {"Warning: all channels will be untagged due to error: read /dev/zero: out of memory\n",
        "Done! count=1 online=1 offline=0"}},
      {"registry",
       {"check", "--ini", "/dev/zero"},
       {"Warning: read /dev/zero: out of memory, all --code flags will be ignored\n",
        "There are no playlists to check\n"}},
      {"registry with a file",
       {"check", "--ini", "/dev/zero", "--code", "a", "--file", empty},
       {"Warning: read /dev/zero: out of memory, all --code flags will be ignored\n",
        "Done! count=1 online=1 offline=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult r = runLimited(512 * kMiB, c.args, dir_);
    expectNoAbort(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& line : c.lines) expectHas(r.out, line);
  }
}

// A .env that never ends is skipped like any unreadable one: nothing of it
// is applied and nothing is said.
TEST_F(OutOfMemory, EndlessDotEnvIsSkipped) {
  std::filesystem::create_symlink("/dev/zero", dir.file(".env"));
  const ProgramResult r = runLimited(512 * kMiB, {"check", "--file", empty}, dir_);
  expectNoAbort(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectHas(r.out, "Done! count=1 online=1 offline=0");
  EXPECT_EQ(r.out.find("cache"), std::string::npos) << r.out;
}

// A playlist that fits once, but not as the JSON report (every "<" takes six
// bytes there): the run cannot give its report and says so.
TEST_F(OutOfMemory, ReportThatDoesNotFitEndsTheRun) {
  const std::string big = dir.file("big.m3u");
  writeFilled(big, "#EXTM3U ", 64 * kMiB, '<');
  const ProgramResult r = runLimited(320 * kMiB, {"check", "--file", big, "--json"}, dir_);
  expectNoAbort(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: out of memory writing the JSON report\n");
  expectHas(r.out, "Done! count=1 online=1 offline=0");
}

// A playlist whose channels do not fit fails by itself, as an unreadable one
// does; the next playlist is checked.
TEST_F(OutOfMemory, PlaylistWhoseChannelsDoNotFitFailsAlone) {
  const std::string many = dir.file("many.m3u");
  {
    std::ofstream out(many, std::ios::binary);
    out << "#EXTM3U\n";
    const std::string attrs(1000, 'a');
    for (int i = 0; i < 100000; ++i)
      out << "#EXTINF:-1 tvg-id=\"" << attrs << i << "\" group-title=\"g" << i << "\",T" << i
          << "\nhttp://127.0.0.1:1/" << i << "\n";
  }
  const ProgramResult r = runLimited(250 * kMiB, {"check", "--file", many, "--file", empty}, dir_);
  expectNoAbort(r);
  EXPECT_EQ(r.status, 0) << r.err;
  expectHas(r.out, "Cannot read playlist [" + many + "]: out of memory\n");
  expectHas(r.out, "Done! count=2 online=1 offline=1");
}

// 3,000 probes at once under tight limits: probes that memory runs out for
// end as failed sends (or the playlist fails as a whole), never the process.
// (libcurl names some of its own failures otherwise, "No URL set" for one.)
TEST_F(OutOfMemory, ProbesUnderTightLimitsNeverAbort) {
  BulkServer server([](std::string_view) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 4\r\n\r\n") +
           "\x47\x00\x00\x00";
  });
  std::string list = "#EXTM3U\n";
  for (int i = 0; i < 3000; ++i)
    list += "#EXTINF:-1,Ch " + std::to_string(i) + "\n" + server.Url("/live/" + std::to_string(i)) +
            "\n";
  const std::string path = dir.write("probes.m3u", list);
  for (std::size_t limit : {150 * kMiB, 200 * kMiB, 300 * kMiB, 600 * kMiB}) {
    SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB");
    const ProgramResult r = runLimited(limit, {"check", "--file", path, "--verbose"}, dir_);
    expectNoAbort(r);
    EXPECT_EQ(r.status, 0) << r.err;
    expectHas(r.out, "Done! count=1 ");
    const bool checked = r.out.find("Checked successfully! ") != std::string::npos;
    const bool failed =
        r.out.find("Cannot read playlist [" + path + "]: out of memory\n") != std::string::npos;
    EXPECT_TRUE(checked != failed) << r.out.substr(0, 4000);
    if (!checked) continue;
    // every probe ended once: one verbose result line per channel
    std::size_t results = 0;
    for (const char* word : {"] ONLINE '", "] OFFLINE '", "] ERROR '"})
      for (std::size_t at = r.out.find(word); at != std::string::npos;
           at = r.out.find(word, at + 1))
        ++results;
    EXPECT_EQ(results, 3000u);
  }
}

// Serves every connection at once, a slice of each answer in turn, so that
// the bodies of all transfers grow together: /pl/N is an HLS media playlist
// of `playlistBytes` (whole lines), anything else a short MPEG-TS segment.
class InterleavingServer {
 public:
  explicit InterleavingServer(std::size_t playlistBytes) {
    playlist_ = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
    const std::string segment = "#EXTINF:6.0,\n/seg/0000000000.ts\n";
    while (playlist_.size() + segment.size() <= playlistBytes) playlist_ += segment;
    fd_ = chanvet::testing::listenOnFreePort(port_, 4096);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
  }
  ~InterleavingServer() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, c] : conns_) ::close(fd);
    ::close(fd_);
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  struct Conn {
    std::string In, Out;
    std::size_t Sent = 0;
    bool Answering = false;
  };

  std::string answer(std::string_view path) const {
    std::string body, type;
    if (path.substr(0, 4) == "/pl/") {
      body = playlist_;
      type = "application/vnd.apple.mpegurl";
    } else {
      body.assign(188 * 4, '\0');
      for (std::size_t i = 0; i < body.size(); i += 188) body[i] = '\x47';
      type = "video/mp2t";
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }

  void loop() {
    constexpr std::size_t kSlice = 16 * 1024;
    char buf[4096];
    while (!stop_) {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK);
        if (c < 0) break;
        conns_[c];
      }
      bool busy = false;
      for (auto it = conns_.begin(); it != conns_.end();) {
        Conn& c = it->second;
        bool drop = false;
        if (!c.Answering) {
          const ssize_t r = ::recv(it->first, buf, sizeof buf, 0);
          if (r > 0) c.In.append(buf, static_cast<std::size_t>(r));
          if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop = true;
          if (const std::size_t end = c.In.find("\r\n\r\n"); end != std::string::npos) {
            const std::size_t a = c.In.find(' ');
            const std::size_t b = c.In.find(' ', a + 1);
            c.Out = answer(std::string_view(c.In).substr(a + 1, b - a - 1));
            c.Answering = true;
          }
        } else {
          const ssize_t w = ::send(it->first, c.Out.data() + c.Sent,
                                   std::min(kSlice, c.Out.size() - c.Sent), MSG_NOSIGNAL);
          if (w > 0) c.Sent += static_cast<std::size_t>(w);
          if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) drop = true;
          if (c.Sent == c.Out.size()) drop = true;
          busy = true;
        }
        if (drop) {
          ::close(it->first);
          it = conns_.erase(it);
        } else {
          ++it;
        }
      }
      if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string playlist_;
  int port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::map<int, Conn> conns_;
  std::thread thread_;
};

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// --deep with 1,000 healthy channels whose media playlists (900 KB each) all
// arrive at once, under address-space limits their bodies do not fit in
// together: memory that runs out here is said once on standard error (with
// -q too), never a channel's verdict; every channel ends online or
// not-checked, and --fail-under counts no unchecked one as offline.
TEST_F(OutOfMemory, DeepBodiesThatDoNotFitAreNoVerdict) {
  InterleavingServer server(900 * 1024);
  constexpr int kChannels = 1000;
  std::string list = "#EXTM3U\n";
  for (int i = 0; i < kChannels; ++i)
    list +=
        "#EXTINF:-1,Ch " + std::to_string(i) + "\n" + server.Url("/pl/" + std::to_string(i)) + "\n";
  const std::string path = dir.write("deep.m3u", list);
  std::size_t warned = 0;
  // At 300 MiB alone memory ran out in some runs and not in others; at
  // 250 MiB in more of them.
  for (std::size_t limit : {250 * kMiB, 300 * kMiB, 400 * kMiB, 1024 * kMiB}) {
    SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB");
    const std::string out = dir.file("out" + std::to_string(limit / kMiB));
    const ProgramResult r = runLimited(limit,
                                       {"check", "--file", path, "--deep", "-q", "--timeout", "600",
                                        "--fail-under", "100", "--output-dir", out},
                                       dir_);
    expectNoAbort(r);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t warnings = countOf(r.err, "Warning: out of memory during the deep check: ");
    EXPECT_LE(warnings, 1u) << r.err;
    warned += warnings;
    std::ifstream in(out + "/results.csv", std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(countOf(csv, ",offline,"), 0u) << csv.substr(0, 4000);
    EXPECT_EQ(countOf(csv, ",online,") + countOf(csv, ",not-checked,no-memory,"),
              static_cast<std::size_t>(kChannels));
    if (countOf(csv, ",not-checked,no-memory,") > 0) expectHas(r.err, "not-checked (no-memory)");
  }
  // The tightest limits leave no room for every body at once, but whether
  // an allocation itself fails varies from run to run: in some runs on a
  // busy machine none did under any limit. Such a run checked only bodies
  // that fit, and says so.
  if (warned == 0) GTEST_SKIP() << "memory did not run out under any of the limits this time";
}

}  // namespace
