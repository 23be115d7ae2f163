// The pieces of the result files that the end-to-end runs do not reach
// easily: the baseline reader, Markdown escaping, the cut lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/outputs.hpp"
#include "checker/reasons.hpp"
#include "playlist/entries.hpp"

namespace {

namespace checker = chanvet::checker;
using checker::Baseline;
using checker::CheckedPlaylist;
using checker::PassRecord;
using checker::Reason;

// Columns are found by header name, so the order here is shuffled and an unknown `extra` column
// sits among them. Of the five data rows two are kept: the `skipped` row has an empty url, the
// repeat of the first address loses to the earlier row, and the short row has no url cell at all.
// That gives the size of 2.
TEST(BaselineParse, ReadsUrlVerdictAndReasonByTheirHeaders) {
  auto [b, err] = Baseline::Parse(
      "reason,url,extra,verdict\r\n"
      "ok,http://h/1,x,online\r\n"
      "timeout,\"http://h/2,with comma\",,offline\r\n"
      "no-url,,,skipped\r\n"
      "http-status,http://h/1,,offline\r\n"  // a repeat: the first row counts
      "short\r\n",
      "then.csv");
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(b.Size(), 2u);
  const auto* one = b.Find("http://h/1");
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(one->Online);
  EXPECT_EQ(one->Reason, "ok");
  // The quotes are stripped but the comma inside them stays part of the key.
  const auto* two = b.Find("http://h/2,with comma");
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(two->Online);
  EXPECT_EQ(two->Verdict, "offline");
  // An address without a row gives a null pointer, which tells "not in the baseline" apart from
  // "was offline".
  EXPECT_EQ(b.Find("http://h/3"), nullptr);
}

TEST(BaselineParse, WhatIsNoResultsFileIsAnError) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "then.csv: empty; a results.csv starts with its header"},
      {"playlist,line,title\r\nx,1,y\r\n",
       "then.csv: no results file of chanvet (its header lacks url or verdict)"},
      {"url,verdict\r\n\"http://h/1,online\r\n", "then.csv: line 2: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    auto [b, err] = Baseline::Parse(c.text, "then.csv");
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err->Message, c.error);
  }
}

// A checked playlist with every channel offline but those named online.
struct Checked {
  // `pass` points at this member through `c.Pls`, so a copy of the struct would still refer to the
  // original's playlist.
  chanvet::playlist::Playlist pls;
  PassRecord pass;

  Checked(const std::string& label, const std::string& text) {
    pls.Content = text;
    CheckedPlaylist& c = pass.Playlists.emplace_back();
    // Parsing fills `pls.Channels`, which the size below dereferences, so it has to come before
    // the facts are assigned.
    chanvet::playlist::ParseWithEntries(pls, c.Entries);
    c.Pls = &pls;
    c.Label = label;
    c.Facts.assign(pls.Channels->size(), checker::ProbeFact{Reason::Timeout, false, 8000});
  }
};

TEST(Summary, CellsEscapeMarkdownAndListsAreCut) {
  Checked c("tv|list",
            "#EXTM3U\n#EXTINF:-1,A *bold* <b>|pipe\nhttp://h/1\n"
            "#EXTINF:-1,B_under_\nhttp://h/2\n#EXTINF:-1,C\nhttp://h/3\n");
  const std::string md = checker::detail::SummaryText(c.pass, nullptr, 2);
  EXPECT_NE(md.find("| tv\\|list | 2 | A \\*bold\\* \\<b\\>\\|pipe | http://h/1 | timeout |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| tv\\|list | 4 | B\\_under\\_ |"), std::string::npos) << md;
  EXPECT_EQ(md.find("| C |"), std::string::npos) << md;
  EXPECT_NE(md.find("\nand 1 more\n"), std::string::npos) << md;
  EXPECT_NE(md.find("| tv\\|list | 3 | 3 | 0 | 3 | 0 | 0.00% | timeout 3 |  |"), std::string::npos)
      << md;
}

TEST(Summary, UnreadablePlaylistsAndNothingToCheck) {
  PassRecord none;
  EXPECT_EQ(checker::detail::SummaryText(none, nullptr, 200),
            "# Channel check\n\nThere were no playlists to check.\n");

  // The prefilled Timeout fact does not show: the channel counts as skipped for its scheme. With
  // nothing checked, the percentage is a dash instead of a division by zero.
  Checked c("tv.m3u", "#EXTM3U\n#EXTINF:-1,Radio\nrtmp://h/1\n");
  CheckedPlaylist& failed = c.pass.Playlists.emplace_back();
  failed.Label = "news";
  failed.Error = "HTTP status 404";
  const std::string md = checker::detail::SummaryText(c.pass, nullptr, 200);
  EXPECT_NE(md.find("1 of 2 playlists read.\n"), std::string::npos) << md;
  EXPECT_NE(md.find("| tv.m3u | 1 | 0 | 0 | 0 | 1 | - |  | unsupported-scheme 1 |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("## Playlists not read\n\n| playlist | error |\n|---|---|\n| news | HTTP "
                    "status 404 |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("## Offline (0)\n"), std::string::npos) << md;
}

}  // namespace
