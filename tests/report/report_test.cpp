// The pieces of the result files that the end-to-end runs do not reach
// easily: the baseline reader, Markdown escaping, the cut lists.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/reasons.hpp"
#include "playlist/entries.hpp"
#include "report/outcome.hpp"
#include "report/result_files.hpp"

namespace {

namespace checker = chanvet::checker;
namespace report = chanvet::report;
using checker::CheckedPlaylist;
using checker::PassRecord;
using checker::Reason;
using report::Baseline;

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
  const auto one = b.Find("http://h/1");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Online);
  EXPECT_EQ(one->Reason, "ok");
  const auto two = b.Find("http://h/2,with comma");
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->Online);
  EXPECT_EQ(two->Verdict, "offline");
  EXPECT_FALSE(b.Find("http://h/3"));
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
  chanvet::playlist::Playlist pls;
  PassRecord pass;

  Checked(const std::string& label, const std::string& text) {
    pls.Code = label;
    pls.Content = text;
    CheckedPlaylist& c = pass.Playlists.emplace_back();
    chanvet::playlist::ParseWithEntries(pls, c.Entries);
    c.Pls = &pls;
    c.Read = true;
    c.Facts.assign(pls.Channels->size(), checker::ProbeFact{Reason::Timeout, false, 8000});
  }
};

// What every file tells of an entry, from its kind, its channel's verdict
// and the fact of the channel's probe.
TEST(Outcome, OfEachKindOfEntry) {
  Checked c("tv",
            "#EXTM3U\n"
            "#EXTINF:-1,Up\nhttp://h/0\n"
            "#EXTINF:-1,Locked\nhttp://h/1\n"
            "#EXTINF:-1,Gone\nhttp://h/2\n"
            "#EXTINF:-1,Slow\nhttp://h/3\n"
            "#EXTINF:-1,Again\nhttp://h/0\n"
            "#EXTINF:-1,Nothing\n"
            "#EXTINF:-1,Radio\nrtmp://h/r\n"
            "#EXTINF:-1,Big 4K\nhttp://h/4\n"
            "#EXTINF:-1,Fair HD\nhttp://h/5\n"
            "#EXTINF:-1,Late\nhttp://h/6\n");
  CheckedPlaylist& p = c.pass.Playlists[0];
  auto& channels = *c.pls.Channels;
  ASSERT_EQ(channels.size(), 7u);
  auto stream = [](int height) {
    auto f = std::make_shared<checker::StreamFacts>();
    f->Kind = "hls";
    f->Height = height;
    return f;
  };
  for (std::size_t i : {0, 1, 4, 5}) channels.valueAt(i).IsOnline = true;
  p.Facts = {{Reason::Ok, true, 10},       {Reason::Drm, true, 11}, {Reason::HttpStatus, true, 12},
             {Reason::Timeout, false, 13}, {Reason::Ok, true, 14},  {Reason::Ok, true, 15}};
  p.Facts[4].Stream = stream(720);   // the title promises 2160
  p.Facts[5].Stream = stream(1080);  // the title promises 720
  // the last channel has no fact: no probe of it came back

  struct Case {
    const char* title;
    const char* word;
    const char* reason;
    bool answered = false;
    bool mislabelled = false;
  };
  const Case want[] = {
      {.title = "Up", .word = "online", .reason = "ok", .answered = true},
      {.title = "Locked", .word = "online", .reason = "drm", .answered = true},
      {.title = "Gone", .word = "offline", .reason = "http-status", .answered = true},
      {.title = "Slow", .word = "offline", .reason = "timeout"},
      {.title = "Again", .word = "online", .reason = "ok", .answered = true},
      {.title = "Nothing", .word = "skipped", .reason = "no-url"},
      {.title = "Radio", .word = "skipped", .reason = "unsupported-scheme"},
      {.title = "Big 4K", .word = "online", .reason = "ok", .answered = true, .mislabelled = true},
      {.title = "Fair HD", .word = "online", .reason = "ok", .answered = true},
      {.title = "Late", .word = "offline", .reason = "send-failed"},
  };
  const report::PassOutcomes pass = report::OutcomesOf(c.pass);
  ASSERT_EQ(pass.Playlists.size(), 1u);
  const report::PlaylistOutcomes& got = pass.Playlists[0];
  EXPECT_EQ(got.Label, "tv");
  ASSERT_EQ(got.Outcomes.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const report::EntryOutcome& o = got.Outcomes[i];
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(got.Text(got.Entries()[i].Title), want[i].title);
    EXPECT_EQ(o.Word(), want[i].word);
    EXPECT_EQ(checker::ReasonName(o.Why), want[i].reason);
    EXPECT_EQ(o.Answered(), want[i].answered);
    EXPECT_EQ(o.Mislabelled, want[i].mislabelled);
    EXPECT_EQ(o.Skipped(), o.Ch == nullptr);
  }
}

TEST(Summary, CellsEscapeMarkdownAndListsAreCut) {
  Checked c("tv|list",
            "#EXTM3U\n#EXTINF:-1,A *bold* <b>|pipe\nhttp://h/1\n"
            "#EXTINF:-1,B_under_\nhttp://h/2\n#EXTINF:-1,C\nhttp://h/3\n");
  const std::string md = report::detail::SummaryText(c.pass, nullptr, 2);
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
  EXPECT_EQ(report::detail::SummaryText(none, nullptr, 200),
            "# Channel check\n\nThere were no playlists to check.\n");

  Checked c("tv.m3u", "#EXTM3U\n#EXTINF:-1,Radio\nrtmp://h/1\n");
  chanvet::playlist::Playlist news;
  news.Code = "news";
  CheckedPlaylist& failed = c.pass.Playlists.emplace_back();
  failed.Pls = &news;
  failed.Error = "HTTP status 404";
  const std::string md = report::detail::SummaryText(c.pass, nullptr, 200);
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
