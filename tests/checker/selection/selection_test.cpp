// Choosing the playlists of a run: files, URLs, registry codes, the whole
// registry and the random sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checker/selection.hpp"
#include "inifile/inifile.hpp"
#include "support/log_capture.hpp"
#include "support/run_context.hpp"
#include "support/temp_dir.hpp"

using chanvet::playlist::Playlist;
using chanvet::testing::LogCapture;
using chanvet::testing::TempDir;

namespace {

using Strings = std::vector<std::string>;

// Gives each test its own temporary directory with a registry and a playlist file, and captures
// the log. Tests change run.Options first and then call the helper, which builds its context from
// those options.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seven sections, six of them usable: [bad] has no pls and is skipped with a warning. The
    // blanks in "[ c ]" matter, because asking for the code "c" must not find that section.
    iniPath = dir.write("playlists.ini",
                        "[p1]\npls = http://h/1\n"
                        "[p2]\npls = http://h/2\n"
                        "[p3]\npls = http://h/3\n"
                        "[p4]\npls = http://h/4\n"
                        "[p5]\npls = http://h/5\n"
                        "[ c ]\npls = http://h/c\n"
                        "[bad]\nname = no pls\n");
    run.Options.Inputs.IniPath = iniPath;
    m3u = dir.write("list.m3u", "#EXTM3U\n");
  }

  // Returns only the lists; a test that needs the Unusable count calls the library function
  // itself. The qualified name in the body is required, since the bare one would find this method
  // again.
  std::vector<Playlist> PrepareListsToCheck(const Strings& files, const Strings& urls,
                                            const Strings& codes) {
    return chanvet::checker::PrepareListsToCheck(run.Context(), files, urls, codes).Lists;
  }

  // Codes of the registry in its map's iteration order; leaves the log as it was.
  Strings mapOrder() {
    // The log's length is taken before loading, so that whatever Init logs can be cut off again.
    // Tests call this between the selection and their check of the log, which would otherwise see
    // extra lines.
    std::size_t before = log.Lines().size();
    auto [ini, err] = chanvet::inifile::Init(run.Options.Inputs.IniPath);
    EXPECT_FALSE(err);
    log.Truncate(before);
    Strings out;
    // Lists is tested before it is dereferenced; a load that gives none ends in an empty result.
    if (ini.Lists)
      for (const auto& [code, pls] : *ini.Lists) out.push_back(code);
    return out;
  }

  static Strings codesOf(const std::vector<Playlist>& lists) {
    Strings out;
    for (const auto& p : lists) out.push_back(p.Code.empty() ? p.Source + " " + p.Url : p.Code);
    return out;
  }

  chanvet::testing::TestRun run;  // no cache
  TempDir dir;
  // Line feeds are kept, so the expected lines end in "\n" and a break inside a message shows up
  // as well.
  LogCapture log{LogCapture::LineFeed::Keep};
  std::string iniPath;
  std::string m3u;
};

TEST_F(Selection, WholeRegistryWhenNothingIsNamed) {
  auto lists = PrepareListsToCheck({}, {}, {});
  EXPECT_EQ(codesOf(lists), mapOrder());
  // Guards the comparison above, which would also hold if both loads came back empty.
  EXPECT_EQ(lists.size(), 6u);
  // registry records as loaded, no cache consulted
  EXPECT_EQ(log.Lines(), (Strings{"Loading playlists from ini-file: " + iniPath + "\n",
                                  "Warning: playlist [bad] has incorrect 'pls', skipping\n",
                                  "Loaded 6 playlists\n"}));
}

// Neither a missing file nor a directory can be read as a playlist. With both skipped nothing
// usable is left, so the registry is loaded: two file warnings plus its three lines make the five.
TEST_F(Selection, UnusableFilesFallBackToWholeRegistry) {
  std::string missing = dir.file("missing.m3u");
  auto lists = PrepareListsToCheck({missing, dir.path().string()}, {}, {});
  EXPECT_EQ(codesOf(lists), mapOrder());
  ASSERT_EQ(log.Lines().size(), 5u);
  EXPECT_EQ(log.Lines()[0].rfind("Warning: File read error: ", 0), 0u) << log.Lines()[0];
  EXPECT_NE(log.Lines()[0].find(missing), std::string::npos) << log.Lines()[0];
  for (int i : {0, 1}) {
    const std::string w = log.Lines()[i];
    // ", skipping\n" is 11 characters long; on a shorter line the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(w.size(), 11u);
    EXPECT_EQ(w.rfind("Warning: ", 0), 0u) << w;
    EXPECT_EQ(w.substr(w.size() - 11), ", skipping\n") << w;
  }
  EXPECT_EQ(log.Lines()[2], "Loading playlists from ini-file: " + iniPath + "\n");
}

TEST_F(Selection, FilesThenUrlsThenCodesInArgumentOrder) {
  run.Options.Inputs.RandomCount = 2;  // has no effect with codes
  auto lists =
      PrepareListsToCheck({m3u}, {" http://u/b ", "http://u/a"}, {"p3", "nope", "p1", "c", "p3"});
  // Six entries in spite of the random count of 2. The blanks around the first URL survive, p3
  // appears twice because it was asked for twice, and "nope" and "c" drop out without disturbing
  // the order.
  EXPECT_EQ(codesOf(lists),
            (Strings{"-f " + m3u, "-u  http://u/b ", "-u http://u/a", "p3", "p1", "p3"}));
  EXPECT_EQ(lists[0].Description, "Playlist from filesystem");
  EXPECT_EQ(lists[0].Content, "#EXTM3U\n");
  EXPECT_EQ(lists[3].Url, "http://h/3");
  EXPECT_FALSE(lists[3].IsOnline);
  EXPECT_EQ(log.Lines(), (Strings{"Loading playlists from ini-file: " + iniPath + "\n",
                                  "Warning: playlist [bad] has incorrect 'pls', skipping\n",
                                  "Loaded 6 playlists\n",
                                  "Warning: playlist [nope] not found in ini-file, skipping\n",
                                  "Warning: playlist [c] not found in ini-file, skipping\n"}));
}

TEST_F(Selection, FilesOrUrlsWithoutCodesLeaveRegistryUnread) {
  run.Options.Inputs.RandomCount = 1;  // ignored here
  // The path does not exist, so an attempt to read the registry would leave a warning; the empty
  // log below shows that none was made.
  run.Options.Inputs.IniPath = dir.file("absent.ini");
  auto lists = PrepareListsToCheck({m3u}, {"http://u/1", "http://u/2"}, {});
  EXPECT_EQ(codesOf(lists), (Strings{"-f " + m3u, "-u http://u/1", "-u http://u/2"}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Selection, RegistryFailureIgnoresCodes) {
  std::string absent = dir.file("absent.ini");
  run.Options.Inputs.IniPath = absent;
  const std::string warning =
      "Warning: stat " + absent + ": No such file or directory, all --code flags will be ignored\n";

  EXPECT_TRUE(PrepareListsToCheck({}, {}, {}).empty());
  EXPECT_EQ(log.Lines(), Strings{warning});

  // Each part compares the whole log, so the previous part's warning has to go first.
  log.Clear();
  auto lists = PrepareListsToCheck({}, {"http://u/1"}, {"p1"});
  EXPECT_EQ(codesOf(lists), Strings{"-u http://u/1"});
  EXPECT_EQ(log.Lines(), Strings{warning});

  // a syntax error's text ends in the offending line's break
  log.Clear();
  // "flag" has no delimiter, which makes the whole file fail: even the valid section [a] before it
  // cannot be selected.
  run.Options.Inputs.IniPath = dir.write("broken.ini", "[a]\npls = http://h/a\nflag\n");
  EXPECT_TRUE(PrepareListsToCheck({}, {}, {"a"}).empty());
  EXPECT_EQ(
      log.Lines(),
      Strings{
          "Warning: key-value delimiter not found: flag\n, all --code flags will be ignored\n"});
}

// A named playlist that cannot be used counts against the run; the
// registry's own troubles do not.
TEST_F(Selection, NamedPlaylistsLeftOutAreCounted) {
  struct Case {
    const char* name;
    Strings files{}, urls{}, codes{};
    bool absentIni = false;
    std::int64_t unusable;
  };
  // Each unreadable file or unknown code counts once, so "nope" and "c" give 2. A registry that
  // cannot be loaded counts once however many codes were given: p1 and p2 give 1, and with nothing
  // named it gives 0.
  const Case cases[] = {
      {.name = "nothing named", .unusable = 0},
      {.name = "unreadable files", .files = {dir.file("missing.m3u"), dir.path()}, .unusable = 2},
      {.name = "unknown codes",
       .files = {m3u},
       .urls = {"http://u/1"},
       .codes = {"p3", "nope", "p1", "c"},
       .unusable = 2},
      {.name = "no registry for the codes",
       .codes = {"p1", "p2"},
       .absentIni = true,
       .unusable = 1},
      {.name = "no registry, nothing named", .absentIni = true, .unusable = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so that an absent registry does not carry over into the next one.
    run.Options.Inputs.IniPath = c.absentIni ? dir.file("absent.ini") : iniPath;
    chanvet::checker::PassContext context = run.Context();
    // The context is built from run alone and the names are passed separately, so the flag is
    // derived here from the same three lists.
    context.Named = !c.files.empty() || !c.urls.empty() || !c.codes.empty();
    const auto got = chanvet::checker::PrepareListsToCheck(context, c.files, c.urls, c.codes);
    EXPECT_EQ(got.Unusable, c.unusable);
  }
}

TEST_F(Selection, RandomSampleOnlyWithinBounds) {
  const Strings order = mapOrder();

  // With six playlists, 0 and anything above 6 leave the registry whole and in its map's order.
  for (std::uint64_t n : {0u, 7u, 100u}) {
    run.Options.Inputs.RandomCount = n;
    EXPECT_EQ(codesOf(PrepareListsToCheck({}, {}, {})), order) << n;
  }

  // A count equal to the registry's size still shuffles. A fair shuffle of six keeps the order
  // once in 720 times, so 50 passes that all keep it are practically impossible.
  run.Options.Inputs.RandomCount = 6;
  bool reordered = false;
  // The counter hides the fixture's run, so the options have to be set before the loop.
  for (int run = 0; run < 50; ++run) {
    Strings got = codesOf(PrepareListsToCheck({}, {}, {}));
    reordered |= got != order;
    std::sort(got.begin(), got.end());
    Strings want = order;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got, want);
  }
  EXPECT_TRUE(reordered);

  run.Options.Inputs.RandomCount = 2;
  std::set<std::string> seen;
  for (int run = 0; run < 200; ++run) {
    Strings got = codesOf(PrepareListsToCheck({}, {}, {}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0], got[1]);
    seen.insert(got.begin(), got.end());
  }
  // A given entry misses one draw of 2 from 6 with probability 2/3, and all 200 draws with about
  // 6e-36.
  EXPECT_EQ(seen.size(), order.size());  // every entry can be drawn
}

// Chi-square test over the 6 orders of a 3-playlist registry: a fair shuffle
// stays far below the threshold (p < 1e-5 of a false alarm), while the usual
// mistakes (swapping with any index, or never with itself) land far above it.
TEST_F(Selection, ShuffleIsUniform) {
  run.Options.Inputs.IniPath = dir.write(
      "three.ini", "[a]\npls = http://h/a\n[b]\npls = http://h/b\n[c]\npls = http://h/c\n");
  // Equal to the registry's size, so each pass returns a full permutation, one of 3! = 6.
  run.Options.Inputs.RandomCount = 3;
  constexpr int kRuns = 12000;
  std::map<Strings, int> counts;
  for (int run = 0; run < kRuns; ++run) {
    log.Clear();
    ++counts[codesOf(PrepareListsToCheck({}, {}, {}))];
  }
  // Needed before the sum, which covers only the orders in the map: one that never came up would
  // add nothing instead of its 2000.
  ASSERT_EQ(counts.size(), 6u);
  // 12000 passes over 6 orders make 2000 expected for each. An order seen 2100 times adds 100 *
  // 100 / 2000 = 5 to the sum.
  double expected = kRuns / 6.0, chi2 = 0;
  for (const auto& [perm, count] : counts)
    chi2 += (count - expected) * (count - expected) / expected;
  EXPECT_LT(chi2, 30.0);

  // a sample of one is each playlist a third of the time
  run.Options.Inputs.RandomCount = 1;
  std::map<std::string, int> firsts;
  for (int run = 0; run < kRuns / 2; ++run) {
    log.Clear();
    ++firsts[PrepareListsToCheck({}, {}, {}).at(0).Code];
  }
  ASSERT_EQ(firsts.size(), 3u);
  // Again 2000, now from 6000 passes over 3 playlists. With two degrees of freedom a fair draw
  // exceeds 25 with a probability of about 4e-6.
  double e1 = kRuns / 6.0, chi1 = 0;
  for (const auto& [code, count] : firsts) chi1 += (count - e1) * (count - e1) / e1;
  EXPECT_LT(chi1, 25.0);
}

}  // namespace
