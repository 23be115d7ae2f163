// The pieces of the result files that the end-to-end runs do not reach
// easily: the baseline reader, Markdown escaping, the cut lists.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/reasons.hpp"
#include "playlist/entries.hpp"
#include "report/outcome.hpp"
#include "report/result_files.hpp"
#include "report/run_manifest.hpp"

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
  // The repeated row for this URL says offline, so an Online entry with reason "ok" shows that the
  // first row was kept and not overwritten.
  const auto one = b.Find("http://h/1");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Online);
  EXPECT_EQ(one->Reason, "ok");
  // The comma belongs to the quoted field. A reader that split at every comma would store a
  // shorter URL and shift the verdict by one column.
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
  // The constructor stores the address of this member in pass, so a copied or moved Checked would
  // still refer to the playlist of the object it came from. Tests build one in place and keep it
  // alive while its pass is in use.
  chanvet::playlist::Playlist pls;
  PassRecord pass;

  Checked(const std::string& label, const std::string& text) {
    pls.Code = label;
    pls.Content = text;
    CheckedPlaylist& c = pass.Playlists.emplace_back();
    // Parsing has to come before the facts are assigned, because it fills the channels whose
    // number sets how many facts there are.
    chanvet::playlist::ParseWithEntries(pls, c.Entries);
    c.Pls = &pls;
    c.Read = true;
    // Facts run parallel to the channels by index. No channel is set online here, so a test that
    // wants one online sets IsOnline itself.
    c.Facts.assign(pls.Channels->size(), checker::ProbeFact{Reason::Timeout, false, 8000});
  }
};

// What every file tells of an entry, from its kind, its channel's verdict
// and the fact of the channel's probe.
TEST(Outcome, OfEachKindOfEntry) {
  // Ten entries give seven channels: "Again" repeats the URL of "Up" and shares its channel,
  // "Nothing" has no URL, and "Radio" has a scheme that is not probed. By index the channels are
  // Up, Locked, Gone, Slow, Big 4K, Fair HD and Late, and the indexes below depend on that order.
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
  // Up, Locked, Big 4K and Fair HD. The verdict is set apart from the fact, so "Locked" can be
  // online while its reason is drm.
  for (std::size_t i : {0, 1, 4, 5}) channels.valueAt(i).IsOnline = true;
  // This replaces the seven facts of the constructor with six, so index 6, "Late", has none. Its
  // entry must then come out offline and unanswered with the reason send-failed, and reading its
  // fact by index must not run past the end.
  p.Facts = {{Reason::Ok, true, 10},       {Reason::Drm, true, 11}, {Reason::HttpStatus, true, 12},
             {Reason::Timeout, false, 13}, {Reason::Ok, true, 14},  {Reason::Ok, true, 15}};
  // Only a picture lower than the title promises counts as mislabelled: 720 under a promise of
  // 2160 does, 1080 under a promise of 720 does not.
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
  // Rows are in the order of the playlist's entries, not of its channels, since the loop below
  // compares them by position. Fields that a row leaves out keep the false of the struct.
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
  // This has to be an ASSERT: with fewer outcomes than expected rows, the loop would index past
  // the end.
  ASSERT_EQ(got.Outcomes.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const report::EntryOutcome& o = got.Outcomes[i];
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(got.Text(got.Entries()[i].Title), want[i].title);
    EXPECT_EQ(o.Word(), want[i].word);
    EXPECT_EQ(checker::ReasonName(o.Why), want[i].reason);
    EXPECT_EQ(o.Answered(), want[i].answered);
    EXPECT_EQ(o.Mislabelled, want[i].mislabelled);
    // An entry is skipped exactly when it has no channel, as with "Nothing" and "Radio". "Again"
    // is no such case, for it reports through the channel of "Up".
    EXPECT_EQ(o.Skipped(), o.Ch == nullptr);
  }
}

TEST(Summary, CellsEscapeMarkdownAndListsAreCut) {
  Checked c("tv|list",
            "#EXTM3U\n#EXTINF:-1,A *bold* <b>|pipe\nhttp://h/1\n"
            "#EXTINF:-1,B_under_\nhttp://h/2\n#EXTINF:-1,C\nhttp://h/3\n");
  // The last argument caps the list of entries at two rows. Three channels are offline, so A and B
  // are listed, C is dropped, and the rest is told as "and 1 more".
  const std::string md = report::detail::SummaryText(c.pass, nullptr, 2);
  EXPECT_NE(md.find("| tv\\|list | 2 | A \\*bold\\* \\<b\\>\\|pipe | http://h/1 | timeout |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| tv\\|list | 4 | B\\_under\\_ |"), std::string::npos) << md;
  EXPECT_EQ(md.find("| C |"), std::string::npos) << md;
  EXPECT_NE(md.find("\nand 1 more\n"), std::string::npos) << md;
  // The cap touches only the list. The row of counts still covers all three entries: 3 in the
  // playlist, 3 probed, 0 online, 3 offline and 0 skipped.
  EXPECT_NE(md.find("| tv\\|list | 3 | 3 | 0 | 3 | 0 | 0.00% | timeout 3 |  |"), std::string::npos)
      << md;
}

// Control characters and the bidirectional overrides and isolates of a
// title reach summary.md escaped as the log shows them on a terminal; the
// rest of the text is left as it is.
TEST(Summary, CellsShowControlsAndBidiOverridesEscaped) {
  struct Case {
    std::string title;
    std::string shown;
  };
  // Some literals are split in two because a \x escape takes in every hex digit that follows:
  // "\x7fe" would be read as one number. Markdown escaping still applies around the shown
  // controls, so the bracket after \x1b gets its backslash. A backslash already in the title is
  // doubled, which keeps a title spelling out \x07 apart from a real bell. A tab becomes a space,
  // and the two stray bytes of a broken sequence become one U+FFFD each.
  const Case cases[] = {
      {"Bell\x07", "Bell\\x07"},
      {"\x1b[31mRed", "\\x1b\\[31mRed"},
      {"Del\x7f"
       "e",
       "Del\\x7fe"},
      {"Nul\x01"
       "x",
       "Nul\\x01x"},
      {"C1 \xc2\x85 \xc2\x9b", "C1 \\u0085 \\u009b"},
      {"abc\xe2\x80\xae"
       "cba",
       "abc\\u202ecba"},  // RLO
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"Tab\tStop", "Tab Stop"},
      {"Mark \xe2\x80\x8f and \xe2\x81\xa0 and \xe2\x80\xa9 end",
       "Mark \xe2\x80\x8f and \xe2\x81\xa0 and \xe2\x80\xa9 end"},
      {"Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xba", "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xba"},
      {"Literal \\x07", "Literal \\\\x07"},
      {"Bad \xe2\x80 byte", "Bad \xef\xbf\xbd\xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    Checked one("tv", "#EXTM3U\n#EXTINF:-1," + c.title + "\nhttp://h/1\n");
    const std::string md = report::detail::SummaryText(one.pass, nullptr, 200);
    EXPECT_NE(md.find("| tv | 2 | " + c.shown + " | http://h/1 | timeout |\n"), std::string::npos)
        << c.title << "\n"
        << md;
  }
  // the playlist's name and the error of one not read too
  Checked c(
      "tv\xe2\x80\xae"
      "1",
      "#EXTM3U\n");
  // This playlist is never parsed: it has only a name and an error, which is how a playlist that
  // could not be read appears in a pass.
  chanvet::playlist::Playlist news;
  news.Code = "news";
  CheckedPlaylist& failed = c.pass.Playlists.emplace_back();
  failed.Pls = &news;
  failed.Error = "bad\x1b[2J";
  const std::string md = report::detail::SummaryText(c.pass, nullptr, 200);
  EXPECT_NE(md.find("| tv\\u202e1 | 0 |"), std::string::npos) << md;
  EXPECT_NE(md.find("| news | bad\\x1b\\[2J |"), std::string::npos) << md;
  // Plain char may be signed, and then the bytes of UTF-8 text would be negative and count as
  // below 0x20. The cast to unsigned char prevents that.
  for (char ch : md) {
    const auto u = static_cast<unsigned char>(ch);
    EXPECT_TRUE(u >= 0x20 || ch == '\n') << static_cast<int>(u);
  }
}

// A playlist of `channels` probed with the time limit `limitMs`, the first
// `timedOut` of them timed out, the rest online.
void addProbed(PassRecord& pass, chanvet::playlist::Playlist& pls, const std::string& code,
               int channels, int timedOut, std::int64_t limitMs) {
  // The code is also the host of each URL, so playlists with different codes share no URL. The
  // pass keeps a pointer to pls, which must therefore stay where it is for as long as the pass is
  // used.
  pls.Code = code;
  for (int i = 0; i < channels; ++i)
    pls.Content +=
        "#EXTINF:-1,C" + std::to_string(i) + "\nhttp://" + code + "/" + std::to_string(i) + "\n";
  CheckedPlaylist& c = pass.Playlists.emplace_back();
  chanvet::playlist::ParseWithEntries(pls, c.Entries);
  c.Pls = &pls;
  c.Read = true;
  c.LimitMs = limitMs;
  // Every channel starts with the fact of one that is online; the loop then replaces those of the
  // timed-out ones.
  c.Facts.assign(pls.Channels->size(), checker::ProbeFact{Reason::Ok, true, 5});
  std::size_t at = 0;
  for (auto [id, ch] : *pls.Channels) {
    // The number is read back from the title: with timedOut 6, "C5" gives 5 and is offline, "C6"
    // gives 6 and is online.
    ch.IsOnline = std::stoi(ch.Title.substr(1)) >= timedOut;
    // The position in the walk, not the id, picks the fact, as facts and channels are matched by
    // position.
    if (!ch.IsOnline) c.Facts[at] = checker::ProbeFact{Reason::Timeout, false, limitMs};
    ++at;
  }
}

// The note on time-outs: from 10 of them and 5% of the probed entries on,
// with the limit (or the range of limits) and twice the longest, at least
// 10 s, to try.
TEST(Summary, TimeoutNoteWhenManyTimedOutAtTheLimit) {
  struct Part {
    int channels, timedOut;
    std::int64_t limitMs;
  };
  // 10 of 200 is exactly 5% and gets the note, 10 of 201 is 4.98% and does not. Twice 1 s is only
  // 2 s, so the advice is raised to 10. In the three-part case the counts add up over all
  // playlists, 20 of 360, yet only the 7 s limit is named, since nothing timed out in the 4 s
  // playlist. With time-outs under both 7 and 8 s the range is shown and the longer one doubled,
  // to 16.
  struct Case {
    std::vector<Part> parts;
    std::string note;  // empty: none
  } cases[] = {
      {{{200, 10, 1000}},
       "\n**Time-outs**: 10 of 200 probed entries (5.00%) got no answer within the time limit of "
       "1 s. On a far or slow network that may be too short for servers that are up: try "
       "`--timeout 10`.\n"},
      {{{201, 10, 1000}}, ""},  // under 5%
      {{{9, 9, 1000}}, ""},     // under 10
      {{{300, 0, 7000}, {40, 20, 7000}, {20, 0, 4000}},
       "\n**Time-outs**: 20 of 360 probed entries (5.56%) got no answer within the time limit of "
       "7 s. On a far or slow network that may be too short for servers that are up: try "
       "`--timeout 14`.\n"},
      {{{60, 6, 8000}, {40, 6, 7000}},
       "(12.00%) got no answer within the time limit of 7 to 8 s. On a far or slow network that "
       "may be too short for servers that are up: try `--timeout 16`.\n"},
      {{{10, 10, 1500}}, "time limit of 1.5 s."},
      {{{10, 10, 0}}, ""},  // no limit known: no note
  };
  for (const Case& c : cases) {
    PassRecord pass;
    // All playlists are created before the first is filled. Growing the vector in the loop could
    // move them and leave the pointers stored in the pass dangling.
    std::vector<chanvet::playlist::Playlist> lists(c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i)
      addProbed(pass, lists[i], "p" + std::to_string(i), c.parts[i].channels, c.parts[i].timedOut,
                c.parts[i].limitMs);
    const std::string md = report::detail::SummaryText(pass, nullptr, 200);
    SCOPED_TRACE(md);
    if (c.note.empty()) {
      EXPECT_EQ(md.find("Time-outs"), std::string::npos);
    } else {
      // The note is searched for as a substring, so a case may give just the part it is about,
      // such as "time limit of 1.5 s."
      EXPECT_NE(md.find(c.note), std::string::npos);
      // after the counts, before the lists of entries
      EXPECT_LT(md.find("| **total** |"), md.find("**Time-outs**"));
      EXPECT_LT(md.find("**Time-outs**"), md.find("## Offline"));
    }
  }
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
  // The one entry is skipped, so nothing was probed and the rate is "-" rather than a percentage
  // of zero. The reason stands in the last column, that of skipped entries, and the column for
  // offline ones is empty.
  EXPECT_NE(md.find("| tv.m3u | 1 | 0 | 0 | 0 | 1 | - |  | unsupported-scheme 1 |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("## Playlists not read\n\n| playlist | error |\n|---|---|\n| news | HTTP "
                    "status 404 |\n"),
            std::string::npos)
      << md;
  // The heading stays even when there is nothing to list under it.
  EXPECT_NE(md.find("## Offline (0)\n"), std::string::npos) << md;

  // the --file playlists the selection left out come first among those not read
  const std::vector<checker::UnreadInput> files = {
      {"/srv/a_b.m3u", "File read error: stat /srv/a_b.m3u: No such file or directory"},
      {"-", "standard input is named twice"}};
  const std::string withFiles = report::detail::SummaryText(c.pass, nullptr, 200, nullptr, &files);
  // The files count in the total as well: one playlist read, one failed and two files make 1 of 4.
  EXPECT_NE(withFiles.find("1 of 4 playlists read.\n"), std::string::npos) << withFiles;
  EXPECT_NE(withFiles.find("## Playlists not read\n\n| playlist | error |\n|---|---|\n"
                           "| /srv/a\\_b.m3u | File read error: stat /srv/a\\_b.m3u: No such file "
                           "or directory |\n"
                           "| - | standard input is named twice |\n"
                           "| news | HTTP status 404 |\n"),
            std::string::npos)
      << withFiles;

  // only files that could not be read: none was checked, and it says why
  const std::string onlyFiles = report::detail::SummaryText(none, nullptr, 200, nullptr, &files);
  // The pass has no playlists, but the two files are inputs that failed, so the text for an empty
  // run would be wrong here.
  EXPECT_EQ(onlyFiles.find("There were no playlists to check."), std::string::npos) << onlyFiles;
  EXPECT_NE(onlyFiles.find("0 of 2 playlists read.\n"), std::string::npos) << onlyFiles;
  EXPECT_NE(onlyFiles.find("| - | standard input is named twice |\n"), std::string::npos)
      << onlyFiles;
}

TEST(RunManifest, EveryUrlOfAWordHasItsPasswordMasked) {
  struct Case {
    const char* word;
    const char* shown;
  };
  // The user name stays and the password becomes three stars whatever its length, so "one" and
  // "secret" look alike. Several URLs in one word are masked one by one, even where a comma
  // directly follows the host. Option text in front of a URL, as in --url= or -u, is kept.
  const Case cases[] = {
      {"check", "check"},
      {"-u", "-u"},
      {"http://me:secret@h/x", "http://me:***@h/x"},
      {"--url=https://me:secret@h:8080/a?b=c", "--url=https://me:***@h:8080/a?b=c"},
      {"-uhttp://me:secret@h/x", "-uhttp://me:***@h/x"},
      {"http://a:one@h/x,https://b:two@h2/y", "http://a:***@h/x,https://b:***@h2/y"},
      {"http://a:one@h,http://b:two@h2", "http://a:***@h,http://b:***@h2"},
      {"http://user@h/x", "http://user@h/x"},              // no password
      {"http://h/x?mail=a:b@c", "http://h/x?mail=a:b@c"},  // in the query, not the user-info
      {"http://me:p/ss@h/x", "http://me:***@h/x"},         // a '/' in the password
      {"me:secret@h", "me:secret@h"},                      // no URL
      {"tv.m3u", "tv.m3u"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::MaskedWord(c.word), c.shown) << c.word;
}

TEST(RunManifest, IsValidJsonForAnyBytes) {
  using namespace std::chrono;
  report::RunManifest m;
  m.Version = "1.2.3";
  // The file name holds what JSON must escape, a quote, a backslash and the control byte 0x01, and
  // two bytes that are not valid UTF-8: 0xff, and 0xc3 with no continuation byte after it.
  m.CommandLine = {
      "chanvet", "check", "-f", std::string("t\"v\\\x01\xff\xc3.m3u"), "-u", "http://me:secret@h/x",
      "-o",      "out"};
  m.StartedAt = report::WallTime(seconds(1767225600));  // 2026-01-01T00:00:00Z
  report::RunManifest::Pass p;
  p.StartedAt = m.StartedAt + seconds(1);
  // 61999 ms is 1 minute and 1.999 seconds. The manifest gives whole seconds and cuts the rest, so
  // the end is expected at 00:01:01 and not 00:01:02.
  p.EndedAt = m.StartedAt + milliseconds(61999);
  p.Playlists = 2;
  p.Read = 1;
  p.ChannelsOnline = 3;
  p.ChannelsOffline = 4;
  p.FilesWritten = true;

  // at the start: no end, no pass
  std::string json = report::ManifestJson(m);
  // Comparing everything from startedAt to the end of the text also pins the order of the keys and
  // the final newline.
  EXPECT_EQ(json.substr(json.find("\"startedAt\"")),
            "\"startedAt\":\"2026-01-01T00:00:00Z\",\"endedAt\":null,\"passes\":[],"
            "\"complete\":false}\n");

  m.Passes.push_back(p);
  m.Ended = true;
  // 25 hours, 1 minute and 2 seconds cross midnight, so the date must move on as well:
  // 2026-01-02T01:01:02Z.
  m.EndedAt = m.StartedAt + hours(25) + minutes(1) + seconds(2);
  m.Complete = true;
  json = report::ManifestJson(m);
  EXPECT_EQ(json.find("secret"), std::string::npos) << json;
  // Elements and string views from simdjson point into memory owned by the parser, so it has to
  // outlive each use of doc below.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS) << json;
  EXPECT_EQ(std::string_view(doc["version"].get_string().value()), "1.2.3");
  std::vector<std::string> words;
  const simdjson::dom::array line = doc["commandLine"].get_array().value();
  for (auto w : line) words.emplace_back(std::string_view(w.get_string().value()));
  // Each of the two invalid bytes comes back as its own U+FFFD, the bytes EF BF BD, while the
  // quote, the backslash and 0x01 survive the round trip unchanged.
  EXPECT_EQ(words, (std::vector<std::string>{"chanvet", "check", "-f",
                                             "t\"v\\\x01\xef\xbf\xbd\xef\xbf\xbd.m3u", "-u",
                                             "http://me:***@h/x", "-o", "out"}));
  EXPECT_EQ(std::string_view(doc["startedAt"].get_string().value()), "2026-01-01T00:00:00Z");
  EXPECT_EQ(std::string_view(doc["endedAt"].get_string().value()), "2026-01-02T01:01:02Z");
  EXPECT_TRUE(doc["complete"].get_bool().value());
  const simdjson::dom::array passes = doc["passes"].get_array().value();
  ASSERT_EQ(passes.size(), 1u);
  auto pass = passes.at(0).value();
  EXPECT_EQ(std::string_view(pass["startedAt"].get_string().value()), "2026-01-01T00:00:01Z");
  EXPECT_EQ(std::string_view(pass["endedAt"].get_string().value()), "2026-01-01T00:01:01Z");
  EXPECT_EQ(pass["playlists"].get_int64().value(), 2);
  EXPECT_EQ(pass["playlistsRead"].get_int64().value(), 1);
  EXPECT_EQ(pass["channelsOnline"].get_int64().value(), 3);
  EXPECT_EQ(pass["channelsOffline"].get_int64().value(), 4);
  EXPECT_TRUE(pass["filesWritten"].get_bool().value());
}

TEST(ResultDir, TheTemporaryNamesOfItsOwnFiles) {
  struct Case {
    const char* name;
    long pid;  // 0: not one
  };
  // A match is a dot, the name of a result file, ".tmp-", a process id, a dash and a number, with
  // nothing after it. The id must be above 0 and fit a signed 32-bit integer, so 2147483647 passes
  // and 2147483648 does not. Signs, missing digits and trailing letters are refused.
  const Case cases[] = {
      {".results.csv.tmp-123-0", 123},
      {".run.json.tmp-7-42", 7},
      {".changes.csv.tmp-2147483647-0", 2147483647},
      {".changes.csv.tmp-2147483648-0", 0},  // no process id
      {".results.csv.tmp-0-0", 0},
      {".results.csv.tmp-12-", 0},
      {".results.csv.tmp--1", 0},
      {".results.csv.tmp-12-3x", 0},
      {".results.csv.tmp-+12-3", 0},
      {".results.csv.tmp-12", 0},
      {"results.csv.tmp-12-3", 0},
      {".notes.txt.tmp-12-3", 0},
      {".results.csv", 0},
      {"..results.csv.tmp-12-3", 0},
  };
  for (const auto& c : cases) {
    // Reset for each name, so that an id left by an earlier case cannot pass for this one. It is
    // checked only after a match.
    long pid = 0;
    EXPECT_EQ(report::IsResultTempName(c.name, pid), c.pid != 0) << c.name;
    if (c.pid != 0) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

}  // namespace
