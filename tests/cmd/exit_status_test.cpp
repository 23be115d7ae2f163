// The exit status of a run from what its passes found: every status a run
// that went through its passes can end with, and which wins when several
// apply (kExitPrecedence).
#include <gtest/gtest.h>

#include <cstdint>

#include "app/arguments.hpp"
#include "cmd/exit_status.hpp"

namespace chanvet::cmd {
namespace {

// Each case states what the passes found and whether --strict was given. Single findings come
// first, then combinations, which fix the order: failed results, then strict, then a share that is
// too low.
TEST(ExitStatusOf, EveryStatusAndWhichWins) {
  struct Case {
    const char* name;
    // Fields a case leaves out keep their defaults, so `{}` stands for a run with nothing to
    // report.
    RunSummary run;
    bool strict;
    int status;
  };
  // Strict alone changes nothing: it only gives weight to unusable entries and to a run that
  // checked nothing. Failed results and a low share count without it. So "share, strict that does
  // not apply" ends with kExitFailUnder, and one unusable entry added under strict turns that into
  // kExitStrict.
  const Case cases[] = {
      {.name = "all well", .run = {}, .strict = false, .status = kExitOk},
      {.name = "all well, strict", .run = {}, .strict = true, .status = kExitOk},
      {.name = "unusable", .run = {.Unusable = 1}, .strict = false, .status = kExitOk},
      {.name = "unusable, strict", .run = {.Unusable = 1}, .strict = true, .status = kExitStrict},
      {.name = "nothing checked",
       .run = {.NothingChecked = true},
       .strict = false,
       .status = kExitOk},
      {.name = "nothing checked, strict",
       .run = {.NothingChecked = true},
       .strict = true,
       .status = kExitStrict},
      {.name = "share too low",
       .run = {.ShareTooLow = true},
       .strict = false,
       .status = kExitFailUnder},
      {.name = "results failed",
       .run = {.ResultsFailed = true},
       .strict = false,
       .status = kExitResults},
      // 4 wins over 2, and 2 over 3
      {.name = "results and strict",
       .run = {.Unusable = 2, .ResultsFailed = true, .NothingChecked = true},
       .strict = true,
       .status = kExitResults},
      {.name = "results and share",
       .run = {.ResultsFailed = true, .ShareTooLow = true},
       .strict = false,
       .status = kExitResults},
      {.name = "strict and share",
       .run = {.Unusable = 1, .ShareTooLow = true},
       .strict = true,
       .status = kExitStrict},
      {.name = "share, strict that does not apply",
       .run = {.ShareTooLow = true},
       .strict = true,
       .status = kExitFailUnder},
      {.name = "share, unusable without strict",
       .run = {.Unusable = 3, .ShareTooLow = true},
       .strict = false,
       .status = kExitFailUnder},
      {.name = "all of them",
       .run = {.Unusable = 1, .ResultsFailed = true, .NothingChecked = true, .ShareTooLow = true},
       .strict = true,
       .status = kExitResults},
  };
  for (const Case& c : cases) {
    app::Arguments args;
    // Strict is the only argument set, because the comparison with the requested percent is
    // already settled in ShareTooLow.
    args.Strict = c.strict;
    EXPECT_EQ(ExitStatusOf(c.run, args), c.status) << c.name;
  }
}

// The share is compared after being cut to two decimals, and only a share strictly below the
// threshold counts.
TEST(ShareBelow, OnlyAShareUnderTheGivenPercent) {
  struct Case {
    std::int64_t online, probed;
    double percent;
    bool below;
  };
  // One of three is 33.333...%, cut to 33.33: not below 33.33, but below 33.34. 999,999 of
  // 1,000,000 is 99.9999%, cut to 99.99, so it is below 99.9998 although the exact share is not.
  // Rounding to the nearest would give 100.00 and break the last group.
  const Case cases[] = {
      {.online = 0, .probed = 10, .percent = 0, .below = false},  // 0 is off
      {.online = 0, .probed = 0, .percent = 50, .below = false},  // no channels, no share
      {.online = 1, .probed = 2, .percent = 50, .below = false},  // exactly the percent
      {.online = 1, .probed = 3, .percent = 50, .below = true},
      {.online = 1, .probed = 3, .percent = 33.33, .below = false},
      {.online = 1, .probed = 3, .percent = 33.34, .below = true},
      {.online = 10, .probed = 10, .percent = 100, .below = false},
      {.online = 9, .probed = 10, .percent = 100, .below = true},
      // the share as summary.md shows it, 99.99%: below any threshold above that
      {.online = 999'999, .probed = 1'000'000, .percent = 99.99995, .below = true},
      {.online = 999'999, .probed = 1'000'000, .percent = 99.9998, .below = true},
      {.online = 999'999, .probed = 1'000'000, .percent = 99.99, .below = false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShareBelow(c.online, c.probed, c.percent), c.below)
        << c.online << " of " << c.probed << " against " << c.percent << "%";
}

}  // namespace
}  // namespace chanvet::cmd
