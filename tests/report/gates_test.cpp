// The online share as summary.md shows it and --fail-under compares it, and
// the section of summary.md that states the gates.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "checker/pass_record.hpp"
#include "checker/reasons.hpp"
#include "playlist/entries.hpp"
#include "report/gates.hpp"
#include "report/result_files.hpp"

namespace {

namespace checker = chanvet::checker;
namespace report = chanvet::report;
using report::Share;

TEST(Share, ShownRoundedToTwoDecimalsNeverAtAnEndItDidNotReach) {
  struct Case {
    std::int64_t online, probed;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "-"},
      {0, 3, "0.00%"},
      {1, 3, "33.33%"},
      {2, 3, "66.67%"},
      {231, 301, "76.74%"},
      {3, 3, "100.00%"},
      // a share below 100 never shows as 100.00%, one above 0 never as 0.00%
      {999'999, 1'000'000, "99.99%"},
      {19'999, 20'000, "99.99%"},
      {1, 1'000'000, "0.01%"},
      {1, 20'001, "0.01%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Share(c.online, c.probed).Text(), c.text) << c.online << " of " << c.probed;
}

TEST(Share, TheGateComparesTheShownShare) {
  struct Case {
    std::int64_t online, probed;
    double percent;
    bool below;
  };
  const Case cases[] = {
      {0, 10, 0, false},     // 0 is off
      {0, 0, 50, false},     // no channels, no share
      {1, 2, 50, false},     // exactly the percent
      {1, 3, 33.33, false},  // 33.333...: shown 33.33, not below 33.33
      {1, 3, 33.34, true},
      {2, 3, 66.67, false},  // 66.666...: shown 66.67, not below 66.67
      {231, 301, 76.74, false},
      {231, 301, 76.75, true},
      {10, 10, 100, false},
      {9, 10, 100, true},
      // 99.9999% is shown 99.99% and compared so: --fail-under 100 still trips
      {999'999, 1'000'000, 100, true},
      {999'999, 1'000'000, 99.99, false},
      {999'999, 1'000'000, 99.995, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Share(c.online, c.probed).Below(c.percent), c.below)
        << c.online << " of " << c.probed << " against " << c.percent << "%";
}

TEST(Share, TheLineOnStandardError) {
  EXPECT_EQ(report::FailUnderLine(80, Share(231, 301)),
            "--fail-under 80%: 76.74% of the probed channels online (231 of 301), below the "
            "threshold\n");
  EXPECT_EQ(report::PercentText(92.5), "92.5%");
  EXPECT_EQ(report::PercentText(76.57), "76.57%");
}

// A read playlist whose first `online` channels are online; the URLs of
// `text` may repeat.
struct Pass {
  chanvet::playlist::Playlist pls;
  checker::PassRecord record;

  Pass(const std::string& text, std::size_t online) {
    pls.Code = "tv";
    pls.Content = text;
    checker::CheckedPlaylist& c = record.Playlists.emplace_back();
    chanvet::playlist::ParseWithEntries(pls, c.Entries);
    c.Pls = &pls;
    c.Read = true;
    c.Facts.assign(pls.Channels->size(), checker::ProbeFact{checker::Reason::Timeout, false, 9});
    for (std::size_t i = 0; i < online; ++i) {
      pls.Channels->valueAt(i).IsOnline = true;
      c.Facts[i] = checker::ProbeFact{checker::Reason::Ok, true, 9};
    }
  }
};

// Four entries, three channels (one URL twice, online), one online of the
// other two: 2 of 3 channels online, while 3 of the 4 probed entries are.
const char* const kRepeated =
    "#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n#EXTINF:-1,B\nhttp://h/b\n"
    "#EXTINF:-1,A again\nhttp://h/a\n#EXTINF:-1,C\nhttp://h/c\n";

TEST(SummaryShare, ARepeatedUrlCountsOnceAsTheGateCountsIt) {
  Pass p(kRepeated, 2);
  const std::string md = report::detail::SummaryText(p.record, nullptr, 200);
  // entries 4, probed 4, online 3, offline 1, skipped 0, share of 3 channels
  EXPECT_NE(md.find("| tv | 4 | 4 | 3 | 1 | 0 | 66.67% |"), std::string::npos) << md;
  EXPECT_NE(md.find("| **total** | 4 | 4 | 3 | 1 | 0 | 66.67% |"), std::string::npos) << md;
  EXPECT_EQ(md.find("## Gates"), std::string::npos) << md;  // none given
}

TEST(SummaryGates, EveryGateAndItsResult) {
  Pass p(kRepeated, 2);
  struct Case {
    report::Gates gates;
    const char* section;
  };
  const Case cases[] = {
      {{.FailUnder = 80, .Pass = Share(2, 3)},
       "| --fail-under 80% | failed: 66.67% of the probed channels online (2 of 3) |\n"},
      {{.FailUnder = 66.67, .Pass = Share(2, 3)},
       "| --fail-under 66.67% | passed: 66.67% of the probed channels online (2 of 3) |\n"},
      {{.FailUnder = 50, .Pass = Share(0, 0), .NothingChecked = true},
       "| --fail-under 50% | no share: no channel was probed |\n"},
      {{.Pass = Share(2, 3), .Strict = true}, "| --strict | passed |\n"},
      {{.Pass = Share(2, 3), .Strict = true, .Unusable = 2},
       "| --strict | failed: 2 named playlists could not be used |\n"},
      {{.Pass = Share(), .Strict = true, .NothingChecked = true},
       "| --strict | failed: nothing to check |\n"},
      {{.FailUnder = 90, .Pass = Share(2, 3), .Strict = true, .Unusable = 1},
       "| --fail-under 90% | failed: 66.67% of the probed channels online (2 of 3) |\n"
       "| --strict | failed: 1 named playlist could not be used |\n"},
  };
  for (const Case& c : cases) {
    const std::string md = report::detail::SummaryText(p.record, nullptr, 200, &c.gates);
    const std::string want = "# Channel check\n\n## Gates\n\n| gate | result |\n|---|---|\n" +
                             std::string(c.section) + "\n1 of 1 playlists read.\n";
    EXPECT_EQ(md.substr(0, want.size()), want) << md;
  }
  // Gates that are off leave the file as it is without them.
  const report::Gates off{.Pass = Share(2, 3)};
  EXPECT_EQ(report::detail::SummaryText(p.record, nullptr, 200, &off),
            report::detail::SummaryText(p.record, nullptr, 200));
}

}  // namespace
