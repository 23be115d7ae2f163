// The built program: exit statuses, which stream each text goes to, and the
// check action end to end on a local playlist (the version line, help and
// parser errors bypass the logger; the report survives --quiet).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

struct Result {
  int status = -1;
  std::string out, err;
};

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

  // Runs chanvet in dir/work with no CACHE_ variables set.
  Result run(const V& words) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "CACHE_", 6) != 0) env.emplace_back(*e);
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

    pid_t pid = fork();
    if (pid == 0) {
      int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || chdir(work.c_str()) != 0) _exit(120);
      dup2(o, 1);
      dup2(e, 2);
      execve(prog.c_str(), argv.data(), envp.data());
      _exit(121);
    }
    Result r;
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
  }

  static V lines(const std::string& s) {
    V out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(CliBinary, StatusesAndStreams) {
  struct Case {
    V words;
    int status;
    std::string outPrefix;  // stdout starts with this ("" = stdout empty)
    std::string errPrefix;  // stderr starts with this ("" = stderr empty)
  };
  const Case cases[] = {
      {{}, 0, "Simple utility to check iptv playlists.", ""},
      {{"help", "check"}, 0, "Check playlists\n\nUsage:\n", ""},
      {{"check", "--help"}, 0, "Check playlists\n\nUsage:\n", ""},
      {{"--version"}, 1, "", "Error: unknown option: --version\nUsage:\n"},
      {{"chek"}, 1, "", "Error: unknown command \"chek\" for \"chanvet\"\n\nDid you mean this?\n\tcheck\n"},
      {{"check", "--repeat", "-1"}, 1, "", "Error: invalid argument \"-1\" for \"--repeat\""},
      {{"check", "--repeat", "2.5", "--file", "empty.m3u"}, 1, "", "Error: invalid argument \"2.5\""},
      {{"check", "--json=yes", "-f", "empty.m3u"}, 1, "", "Error: invalid argument \"yes\""},
      {{"check", "-f", "empty.m3u", "--nope"}, 1, "", "Error: unknown option: --nope\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "] ";
    SCOPED_TRACE(shown);
    Result r = run(c.words);
    EXPECT_EQ(r.status, c.status);
    if (c.outPrefix.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_EQ(r.out.rfind(c.outPrefix, 0), 0u) << r.out;
    if (c.errPrefix.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
  }
}

TEST_F(CliBinary, VersionLineIsExactAndNeverSilenced) {
  for (V words : {V{"version"}, V{"version", "--verbose"}, V{"-v", "version"}}) {
    Result r = run(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "chanvet v1.1.2\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliBinary, JsonAndQuietLeaveOnlyTheReports) {
  Result r = run({"check", "-jq", "--repeat", "3", "--every", "0", "-f", "empty.m3u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  V ls = lines(r.out);
  ASSERT_EQ(ls.size(), 3u) << r.out;
  for (const auto& l : ls) {
    EXPECT_EQ(l.rfind("[{\"code\":\"\",", 0), 0u) << l;
    EXPECT_EQ(l.substr(l.size() - 2), "}]") << l;
  }
}

TEST_F(CliBinary, ReportFollowsEachSummary) {
  Result r = run({"check", "--json", "--repeat=2", "--every=0", "--file", "empty.m3u"});
  EXPECT_EQ(r.status, 0);
  V ls = lines(r.out);
  std::vector<std::size_t> reports;
  for (std::size_t i = 0; i < ls.size(); ++i)
    if (!ls[i].empty() && ls[i][0] == '[') reports.push_back(i);
  ASSERT_EQ(reports.size(), 2u) << r.out;
  for (std::size_t at : reports) {
    ASSERT_GE(at, 1u);
    // "YYYY/MM/DD HH:MM:SS Done! count=1 online=N offline=M elapsedTime=S.SSs"
    const std::string& done = ls[at - 1];
    int online = -1, offline = -1, count = -1;
    double secs = -1;
    ASSERT_EQ(std::sscanf(done.c_str() + 20, "Done! count=%d online=%d offline=%d elapsedTime=%lfs",
                          &count, &online, &offline, &secs),
              4)
        << done;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(online + offline, count);
  }
  std::string all = r.out;
  EXPECT_NE(all.find(" @ New iteration current=1 count=2\n"), std::string::npos);
  EXPECT_NE(all.find(" @ New iteration current=2 count=2\n"), std::string::npos);
  auto waits = all.find(" Waiting for new iteration... seconds=0\n");
  ASSERT_NE(waits, std::string::npos);
  EXPECT_EQ(all.find(" Waiting for new iteration", waits + 1), std::string::npos);  // only once
}

TEST_F(CliBinary, EmptySelectionEndsTheRunWithoutSummary) {
  // playlist.m3u is a readable file: taken as --file it would be checked
  Result r = run({"check", "--json", "--ini", "missing.ini", "playlist.m3u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" There are no playlists to check\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos);
  for (const auto& l : lines(r.out)) EXPECT_NE(l.rfind("[", 0), 0u) << l;

  Result q = run({"check", "-jq", "--ini", "missing.ini", "playlist.m3u"});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");
}

// The whole output of a repeated run with nothing to check: the selection's
// warning, the first iteration line and the line that ends the run.
TEST_F(CliBinary, EmptySelectionOutputIsExact) {
  Result r = run({"check", "--json", "--repeat", "2", "--every", "0", "--ini", "missing.ini"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string ini = (fs::canonical(dir / "work") / "missing.ini").string();
  const V want = {
      "Warning: stat " + ini + ": No such file or directory, all --code flags will be ignored",
      "@ New iteration current=1 count=2",
      "There are no playlists to check",
  };
  V got;
  for (const auto& l : lines(r.out)) {
    EXPECT_THAT(l, ::testing::MatchesRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*"));
    got.push_back(l.size() > 20 ? l.substr(20) : l);
  }
  EXPECT_EQ(got, want) << r.out;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
