// The built program: exit statuses, which stream each text goes to, and the
// check action end to end on a local playlist (the version line, help and
// parser errors bypass the logger; the report survives --quiet).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"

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

  // Runs chanvet in dir/work.
  Result run(const V& words) {
    const auto r = chanvet::testing::RunChanvet(words, (dir / "work").string());
    EXPECT_TRUE(r.Exited()) << r.Describe() << "\n" << r.err;
    return {r.status, r.out, r.err};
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

}  // namespace
