// The built program: exit statuses, which stream each text goes to, and the
// check action end to end on a local playlist (the version line, help and
// parser errors bypass the logger; the report survives --quiet).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/program.hpp"
#include "support/redis.hpp"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using chanvet::testing::Program;
using chanvet::testing::ProgramResult;
using chanvet::testing::StdoutTo;

class CliBinary : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(CHANVET_BINARY)) << "the chanvet program is not built";
    std::string tmpl = (fs::temp_directory_path() / "chanvet-bin-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    fs::create_directory(dir / "work");
    std::ofstream(dir / "work" / "empty.m3u") << "#EXTM3U\n";
    std::ofstream(dir / "work" / "playlist.m3u") << "#EXTM3U\n";
  }
  void TearDown() override { fs::remove_all(dir); }

  // chanvet with `words` in dir/work, its standard output going to a file
  // unless the test changes that.
  Program program(const V& words, StdoutTo to = StdoutTo::kFile) const {
    Program p = chanvet::testing::Chanvet(words, (dir / "work").string());
    p.stdoutTo = to;
    return p;
  }

  static ProgramResult run(const Program& p) {
    ProgramResult r = chanvet::testing::RunProgram(p);
    EXPECT_TRUE(r.Exited()) << r.Describe();
    return r;
  }
  ProgramResult run(const V& words, StdoutTo to = StdoutTo::kFile) const {
    return run(program(words, to));
  }

  static V lines(const std::string& s) {
    V out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // The messages of the log lines in `out` (their time stamps dropped).
  static V messages(const std::string& out) {
    V m;
    for (const auto& l : lines(out)) m.push_back(l.size() >= 20 ? l.substr(20) : l);
    return m;
  }

  static bool has(const V& ls, const std::string& line) {
    return std::find(ls.begin(), ls.end(), line) != ls.end();
  }
};

using namespace std::string_literals;

TEST_F(CliBinary, TextsWithANulAreLoggedWhole) {
  std::ofstream(dir / "work" / "nul.m3u") << "#EXTM3U\n#EXTINF:-1,Ab\0cd\nhttp://127.0.0.1:1/a\n"s;
  std::ofstream(dir / "work" / "tags.json") << R"([{"title": "ab", "tags": ["x\u0000y", "z"]}])";
  ProgramResult r =
      run({"check", "-v", "-f", "nul.m3u", "--tags", "tags.json", "--ini", "none.ini"});
  EXPECT_EQ(r.status, 0);
  V m = messages(r.out);
  EXPECT_TRUE(has(m, "[001/001] ERROR 'Ab\0cd'"s)) << r.out;
  EXPECT_TRUE(has(m, "> Tags: x\0y,z"s)) << r.out;

  std::ofstream(dir / "work" / "nul.ini") << "[a\0b]\npls=http://127.0.0.1:1/x\0y\n"s;
  r = run({"check", "--ini", "nul.ini", "--tags", "tags.json"});
  EXPECT_EQ(r.status, 0);
  m = messages(r.out);
  EXPECT_TRUE(has(m, "[001/001] Playlist [a\0b]"s)) << r.out;
  EXPECT_TRUE(has(m, "Fetching... (http://127.0.0.1:1/x\0y)"s)) << r.out;
  // the error names the URL whole, and what is wrong with it after that
  const std::string cannot =
      "Cannot read playlist [http://127.0.0.1:1/x\0y]: parse \"http://127.0.0.1:1/x\0y\": "s;
  auto line =
      std::find_if(m.begin(), m.end(), [&](const std::string& l) { return l.starts_with(cannot); });
  ASSERT_NE(line, m.end()) << r.out;
  EXPECT_GT(line->size(), cannot.size()) << *line;
}

// Standard output that takes nothing: each command says so on standard error
// and fails, and a run that would repeat for ever ends after its first pass.
TEST_F(CliBinary, AStandardOutputThatCannotBeWrittenFailsTheRun) {
  const V cases[] = {
      {"check", "-f", "playlist.m3u", "--json", "-q"},
      {"check", "-f", "playlist.m3u"},
      {"check", "-f", "playlist.m3u", "-v", "--repeat", "0", "--every", "0"},
      {"check", "-jq", "-f", "playlist.m3u", "--repeat", "0", "--every", "0"},
      {"check", "--ini", "missing.ini"},  // only "There are no playlists to check"
      {"version"},
      {"--help"},
      {"help", "check"},
      {"completion", "bash"},
      {"__complete", "check", "--"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    Program full = program(words);
    full.stdoutPath = "/dev/full";
    ProgramResult r = run(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chanvet: cannot write to standard output: No space left on device\n");
  }
}

// Started with standard output closed and the cache on: the log must not
// land on the cache's connection, which would take descriptor 1.
TEST_F(CliBinary, ClosedStandardOutputKeepsTheLogOffTheCache) {
  chanvet::testing::OwnRedis redis;
  ASSERT_TRUE(redis.running());
  std::ofstream(dir / "work" / "one.m3u")
      << "#EXTM3U\n#EXTINF:-1,Secret title\nhttp://127.0.0.1:1/s\n";
  Program closed =
      program({"check", "-v", "-f", "one.m3u", "--ini", "none.ini"}, StdoutTo::kClosed);
  closed.env = {{"CACHE_ENABLED", "true"},
                {"CACHE_HOST", "127.0.0.1"},
                {"CACHE_PORT", std::to_string(redis.port())}};
  ProgramResult r = run(closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  chanvet::testing::RawRedis raw("127.0.0.1", redis.port());
  ASSERT_TRUE(raw.ok());
  // each log line sent there would be an unknown command
  const std::string stats = raw.text({"info", "stats"});
  EXPECT_NE(stats.find("\ntotal_error_replies:0\r\n"), std::string::npos) << stats;
  EXPECT_EQ(raw.integer({"dbsize"}), 1);
  auto cached = raw.get("");
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find("\"Secret title\""), std::string::npos) << *cached;
}

// Control characters from a playlist's title and a server's Content-Type:
// escaped on a terminal, as they are on a file or a pipe.
TEST_F(CliBinary, ControlCharactersAreEscapedOnATerminalOnly) {
  chanvet::testing::LocalServer server;
  server->Get("/stream", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("stream bytes", "video/\x1b[2Jmp2t\x07");
  });
  server.Start();
  const std::string title =
      "A\x1b]0;owned\x07"
      "B\x1b[2J\rC\x7f"
      "D\xC2\x9B"
      "31mE\tF\xD0\x94";
  std::ofstream(dir / "work" / "esc.m3u") << "#EXTM3U\n#EXTINF:-1," << title << "\n"
                                          << server.Url("/stream") << "\n";
  const V words = {"check", "-v", "-f", "esc.m3u", "--ini", "none.ini", "--tags", "none.json"};

  ProgramResult file = run(words);
  ProgramResult piped = run(words, StdoutTo::kPipe);
  for (const ProgramResult* r : {&file, &piped}) {
    EXPECT_EQ(r->status, 0);
    V m = messages(r->out);
    EXPECT_TRUE(has(m, "[001/001] ONLINE '" + title + "'")) << r->out;
    EXPECT_TRUE(has(m, "> MimeType: video/\x1b[2Jmp2t\x07")) << r->out;
  }

  ProgramResult tty = run(words, StdoutTo::kTerminal);
  EXPECT_EQ(tty.status, 0);
  EXPECT_EQ(tty.err, "");
  V m = messages(tty.out);
  EXPECT_TRUE(has(m,
                  "[001/001] ONLINE 'A\\x1b]0;owned\\x07B\\x1b[2J\\rC\\x7fD\\u009b31mE\t"
                  "F\xD0\x94'"))
      << tty.out;
  EXPECT_TRUE(has(m, "> MimeType: video/\\x1b[2Jmp2t\\x07")) << tty.out;
  // the other lines as well: as many as on the file, none with a control byte
  ASSERT_EQ(lines(tty.out).size(), lines(file.out).size()) << tty.out;
  for (const auto& l : lines(tty.out)) {
    for (unsigned char c : l)
      EXPECT_TRUE((c >= 0x20 && c != 0x7f) || c == '\t') << ::testing::PrintToString(l);
  }
  EXPECT_EQ(tty.out.find("\xC2\x9B"), std::string::npos);

  // the report: the same JSON, with no byte a terminal acts on
  ProgramResult report =
      run({"check", "-jq", "-f", "esc.m3u", "--tags", "none.json"}, StdoutTo::kPipe);
  ProgramResult shown =
      run({"check", "-jq", "-f", "esc.m3u", "--tags", "none.json"}, StdoutTo::kTerminal);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(report.out.find("\"A\\u001b]0;owned\\u0007B\\u001b[2J\\rC\x7f"
                            "D\xC2\x9B"
                            "31mE\\tF\xD0\x94\""),
            std::string::npos)
      << report.out;
  EXPECT_NE(shown.out.find("\"A\\u001b]0;owned\\u0007B\\u001b[2J\\rC\\u007fD\\u009b31mE\\t"
                           "F\xD0\x94\""),
            std::string::npos)
      << shown.out;
}

}  // namespace

namespace {

// --file - with the terminal on standard input: a line on standard error
// says what it waits for and how to end it; Ctrl-D typed at the start of a
// line ends the playlist. Standard input elsewhere (a pipe) gets no line.
TEST_F(CliBinary, StandardInputOnATerminalSaysHowToEndIt) {
  const std::string hint =
      "Reading a playlist from standard input (the terminal); end it with Ctrl-D on a line of "
      "its own\n";
  Program typed = program({"check", "-f", "-", "--ini", "none.ini", "--tags", "none.json"},
                          StdoutTo::kTerminal);
  typed.feedInput = true;
  typed.input = "#EXTM3U\n\x04";
  ProgramResult tty = run(typed);
  EXPECT_EQ(tty.status, 0) << tty.out;
  EXPECT_EQ(tty.err, hint);
  EXPECT_TRUE(has(messages(tty.out), "There are no channels to check, skipping")) << tty.out;

  Program piped = program({"check", "-f", "-", "--ini", "none.ini", "--tags", "none.json"});
  piped.feedInput = true;
  piped.input = "#EXTM3U\n";
  ProgramResult pipe = run(piped);
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.err, "");
  EXPECT_TRUE(has(messages(pipe.out), "There are no channels to check, skipping")) << pipe.out;
}

}  // namespace
