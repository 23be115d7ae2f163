// Running out of memory: chanvet run under an address-space limit (prlimit), so
// that its allocations really fail. A playlist, the tag file, the registry or
// the .env file that does not fit fails by itself with "out of memory" and the
// run goes on; where the run cannot go on it ends with a message and status 1;
// it is never aborted.
//
// The sanitizers end the process on a failed allocation instead of throwing,
// so these runs use the chanvet built without them (CHANVET_UNSANITIZED_BINARY).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bulk_server.hpp"
#include "support/program.hpp"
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

}  // namespace
