// What the checker is asked to do, as the check command makes it from a
// parsed command line: every option lands in its own field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/options.hpp"
#include "cmd/check.hpp"
#include "harness.hpp"
#include "utils/size_limits.hpp"

namespace chanvet::cmd {
namespace {

// Each case goes through the real parser first and is converted afterwards, so an option wired to
// the wrong argument fails here just as one copied to the wrong field does.
TEST(CheckOptionsOf, EveryOptionInItsField) {
  // `want` is a whole CheckOptions, but only the fields compared one by one below count. Exclude
  // is not among them, so its nullptr in the second case is not checked.
  struct Case {
    std::vector<std::string> words;
    checker::CheckOptions want;
  };
  // The first case gives no options and so pins the defaults; its empty Probe means the parser's
  // defaults must equal the struct's own. The second gives each numeric option a different value,
  // so two swapped fields cannot cancel out: 7 landing in PerHost would fail against 11. --repeat
  // 19, --every 23, -o and --fail-under 29 have no field in `want`; they must parse without
  // disturbing the others.
  const Case cases[] = {
      {.words = {"check"},
       .want = {.Inputs = {.IniPath = "./playlists.ini",
                           .TagsPath = "./channels.json",
                           .RandomCount = 0,
                           .MaxPlaylistSize = utils::kDefaultMaxPlaylistSize},
                .Probe = {},
                .Verbose = false}},
      {.words = {"-v",
                 "check",
                 "--ini",
                 "r.ini",
                 "--tags",
                 "t.json",
                 "--random",
                 "3",
                 "--max-playlist-size",
                 "5",
                 "--parallel",
                 "7",
                 "--per-host",
                 "11",
                 "--timeout",
                 "13",
                 "--retries",
                 "17",
                 "--user-agent",
                 "UA/1",
                 "--entry-headers",
                 "--deep",
                 "-k",
                 "--repeat",
                 "19",
                 "--every",
                 "23",
                 "-o",
                 "out",
                 "--fail-under",
                 "29"},
       .want = {.Inputs = {.IniPath = "r.ini",
                           .TagsPath = "t.json",
                           .RandomCount = 3,
                           .MaxPlaylistSize = 5},
                .Probe = {.Parallel = 7,
                          .PerHost = 11,
                          .TimeoutSec = 13,
                          .Retries = 17,
                          .UserAgent = "UA/1",
                          .EntryHeaders = true,
                          .Deep = true,
                          .Insecure = true,

                          .Exclude = nullptr},
                .Verbose = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // RunTree's check action only records the arguments, so no playlist is read and no channel is
    // probed.
    const testing::Outcome run = testing::RunTree(c.words);
    ASSERT_EQ(run.status, 0) << run.err;
    // `check` stays empty when the action did not run, and dereferencing it below would then be
    // undefined, hence ASSERT and not EXPECT.
    ASSERT_TRUE(run.check.has_value());
    const checker::CheckOptions got = CheckOptionsOf(run.check->args);
    EXPECT_EQ(got.Inputs.IniPath, c.want.Inputs.IniPath);
    EXPECT_EQ(got.Inputs.TagsPath, c.want.Inputs.TagsPath);
    EXPECT_EQ(got.Inputs.RandomCount, c.want.Inputs.RandomCount);
    EXPECT_EQ(got.Inputs.MaxPlaylistSize, c.want.Inputs.MaxPlaylistSize);
    EXPECT_EQ(got.Probe.Parallel, c.want.Probe.Parallel);
    EXPECT_EQ(got.Probe.PerHost, c.want.Probe.PerHost);
    EXPECT_EQ(got.Probe.TimeoutSec, c.want.Probe.TimeoutSec);
    EXPECT_EQ(got.Probe.Retries, c.want.Probe.Retries);
    // The remaining switches are false unless given, so the second case has to turn each of them
    // on to prove anything.
    EXPECT_EQ(got.Probe.UserAgent, c.want.Probe.UserAgent);
    EXPECT_EQ(got.Probe.EntryHeaders, c.want.Probe.EntryHeaders);
    EXPECT_EQ(got.Probe.Deep, c.want.Probe.Deep);
    EXPECT_EQ(got.Probe.Insecure, c.want.Probe.Insecure);
    EXPECT_EQ(got.Verbose, c.want.Verbose);
  }
}

}  // namespace
}  // namespace chanvet::cmd
