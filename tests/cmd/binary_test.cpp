// The built program: exit statuses, which stream each text goes to, and the
// check action end to end on a local playlist (the version line, help and
// parser errors bypass the logger; the report survives --quiet).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/redis.hpp"
#include "support/http_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

struct Result {
  int status = -1;
  std::string out, err;
};

// How a run is started; by default stdout goes to a file that is read back.
struct Launch {
  std::string stdoutPath;  // another file for standard output (/dev/full)
  bool closeStdout = false;
  bool terminal = false;  // stdin and stdout on a pseudo-terminal, read as it comes
  bool pipe = false;      // stdout into a pipe, read as it comes
  V env;                  // more variables, "NAME=value"
};

Launch onTerminal() {
  Launch l;
  l.terminal = true;
  return l;
}

Launch throughPipe() {
  Launch l;
  l.pipe = true;
  return l;
}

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

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs chanvet in dir/work with no CACHE_ variables set (but those of
  // `how`). A run that takes more than a minute is killed.
  Result run(const V& words, const Launch& how = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "CACHE_", 6) != 0) env.emplace_back(*e);
    env.insert(env.end(), how.env.begin(), how.env.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = CHANVET_BINARY;
    std::vector<std::string> words2 = words;
    argv.push_back(prog.data());
    for (auto& w : words2) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string work = (dir / "work").string(), outPath = (dir / "out").string(),
                errPath = (dir / "err").string();
    std::string target = how.stdoutPath.empty() ? outPath : how.stdoutPath;

    int master = -1;  // the end this process reads: the terminal's or the pipe's
    int pipeFds[2] = {-1, -1};
    if (how.pipe && ::pipe(pipeFds) != 0) ADD_FAILURE() << "pipe failed";
    pid_t pid = how.terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid == 0) {
      int o = how.terminal ? 1
              : how.pipe   ? pipeFds[1]
                           : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || chdir(work.c_str()) != 0) _exit(120);
      if (how.terminal) {
        // the bytes as written: no LF to CR LF on the way
        termios t{};
        if (tcgetattr(1, &t) != 0) _exit(122);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        if (tcsetattr(1, TCSANOW, &t) != 0) _exit(122);
      } else {
        dup2(o, 1);
        close(o);
        if (how.pipe) close(pipeFds[0]);
      }
      dup2(e, 2);
      close(e);
      if (how.closeStdout) close(1);
      alarm(60);  // kept across execve
      execve(prog.c_str(), argv.data(), envp.data());
      _exit(121);
    }
    Result r;
    if (how.pipe) {
      close(pipeFds[1]);
      master = pipeFds[0];
    }
    if (how.terminal || how.pipe) {
      EXPECT_GT(pid, 0) << "fork failed";
      char buf[4096];
      // read until the other end is closed (EOF, or EIO on a terminal)
      for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
      close(master);
    }
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (how.stdoutPath.empty() && !how.terminal && !how.pipe) r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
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
  Result r = run({"check", "-v", "-f", "nul.m3u", "--tags", "tags.json", "--ini", "none.ini"});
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
  auto line = std::find_if(m.begin(), m.end(),
                           [&](const std::string& l) { return l.starts_with(cannot); });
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
    Launch full;
    full.stdoutPath = "/dev/full";
    Result r = run(words, full);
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
  Launch closed;
  closed.closeStdout = true;
  closed.env = {"CACHE_ENABLED=true", "CACHE_HOST=127.0.0.1",
                "CACHE_PORT=" + std::to_string(redis.port())};
  Result r = run({"check", "-v", "-f", "one.m3u", "--ini", "none.ini"}, closed);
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
  const std::string title = "A\x1b]0;owned\x07" "B\x1b[2J\rC\x7f" "D\xC2\x9B" "31mE\tF\xD0\x94";
  std::ofstream(dir / "work" / "esc.m3u")
      << "#EXTM3U\n#EXTINF:-1," << title << "\n" << server.Url("/stream") << "\n";
  const V words = {"check", "-v", "-f", "esc.m3u", "--ini", "none.ini", "--tags", "none.json"};

  Result file = run(words);
  Result piped = run(words, throughPipe());
  for (const Result* r : {&file, &piped}) {
    EXPECT_EQ(r->status, 0);
    V m = messages(r->out);
    EXPECT_TRUE(has(m, "[001/001] ONLINE '" + title + "'")) << r->out;
    EXPECT_TRUE(has(m, "> MimeType: video/\x1b[2Jmp2t\x07")) << r->out;
  }

  Result tty = run(words, onTerminal());
  EXPECT_EQ(tty.status, 0);
  EXPECT_EQ(tty.err, "");
  V m = messages(tty.out);
  EXPECT_TRUE(has(m, "[001/001] ONLINE 'A\\x1b]0;owned\\x07B\\x1b[2J\\rC\\x7fD\\u009b31mE\t"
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
  Result report = run({"check", "-jq", "-f", "esc.m3u", "--tags", "none.json"}, throughPipe());
  Result shown = run({"check", "-jq", "-f", "esc.m3u", "--tags", "none.json"}, onTerminal());
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(report.out.find("\"A\\u001b]0;owned\\u0007B\\u001b[2J\\rC\x7f"
                            "D\xC2\x9B" "31mE\\tF\xD0\x94\""),
            std::string::npos)
      << report.out;
  EXPECT_NE(shown.out.find("\"A\\u001b]0;owned\\u0007B\\u001b[2J\\rC\\u007fD\\u009b31mE\\t"
                           "F\xD0\x94\""),
            std::string::npos)
      << shown.out;
}

}  // namespace
