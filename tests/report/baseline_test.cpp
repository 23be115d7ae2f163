// A run against its baseline, through the files themselves: a first run's
// results.csv, written by WriteResults and read back with Baseline::Load, is
// what the next run's changes.csv and summary.md compare with.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "checker/pass_record.hpp"
#include "checker/reasons.hpp"
#include "playlist/entries.hpp"
#include "report/baseline.hpp"
#include "report/result_files.hpp"
#include "support/temp_dir.hpp"
#include "utils/csv.hpp"

namespace {

namespace checker = chanvet::checker;
namespace report = chanvet::report;
namespace fs = std::filesystem;
using chanvet::testing::readFile;
using report::Baseline;

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  auto err = chanvet::utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    rows.push_back(f);
    return true;
  });
  EXPECT_FALSE(err) << err->Message;
  return rows;
}

// One playlist checked, every channel of it online or every one offline.
struct Checked {
  chanvet::playlist::Playlist pls;
  checker::PassRecord pass;

  // channel `i` online or not
  void set(std::size_t i, bool online) {
    pls.Channels->valueAt(i).IsOnline = online;
    pass.Playlists[0].Facts[i] = online ? checker::ProbeFact{checker::Reason::Ok, true, 5}
                                        : checker::ProbeFact{checker::Reason::Timeout, false, 8000};
  }

  Checked(const std::string& text, bool online, bool deep = false) {
    pls.Code = "tv";
    pls.Content = text;
    checker::CheckedPlaylist& c = pass.Playlists.emplace_back();
    chanvet::playlist::ParseWithEntries(pls, c.Entries);
    c.Pls = &pls;
    c.Read = true;
    pass.Deep = deep;
    for (std::size_t i = 0; i < pls.Channels->size(); ++i)
      pls.Channels->valueAt(i).IsOnline = online;
    c.Facts.assign(pls.Channels->size(),
                   online ? checker::ProbeFact{checker::Reason::Ok, true, 5}
                          : checker::ProbeFact{checker::Reason::Timeout, false, 8000});
  }
};

// Writes `pass` into dir/name, against `against` when given.
void write(const chanvet::testing::TempDir& dir, const std::string& name,
           const checker::PassRecord& pass, const Baseline* against = nullptr) {
  report::ResultFiles files;
  files.Dir = (dir.path() / name).string();
  files.Against = against;
  ASSERT_FALSE(report::MakeResultDir(files.Dir));
  ASSERT_TRUE(report::WriteResults(files, pass, stderr));
}

Baseline load(const chanvet::testing::TempDir& dir, const std::string& name) {
  auto [b, err] = Baseline::Load((dir.path() / name / "results.csv").string());
  EXPECT_FALSE(err) << err->Message;
  return std::move(b);
}

// An entry's URL finds its own row of the earlier run in the form that
// results.csv holds it: the password masked, bytes that are no UTF-8 as
// U+FFFD.
TEST(BaselineRun, EveryEntryFindsItsOwnRow) {
  const std::string urls[] = {
      "http://h/plain",         "http://h/caf\xe9",     "http://u:p@h/locked",
      "http://u:p@h/\xff\xfe",  "http://h/caf\xc3\xa9", "http:/\\u:secret@h/x",
      "http://h/\xed\xa0\x80x", "http://h/cut\xe2\x82",
  };
  std::string text = "#EXTM3U\n";
  for (const std::string& u : urls) text += "#EXTINF:-1,Ch\n" + u + "\n";
  chanvet::testing::TempDir dir;
  Checked then(text, true);
  write(dir, "then", then.pass);
  const Baseline b = load(dir, "then");
  EXPECT_EQ(b.Size(), std::size(urls));

  Checked now(text, false);
  write(dir, "now", now.pass, &b);
  const auto rows = csvRows(readFile(dir.path() / "now" / "changes.csv"));
  ASSERT_EQ(rows.size(), std::size(urls) + 1) << readFile(dir.path() / "now" / "changes.csv");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], "broken");
    EXPECT_EQ(rows[i][2], std::to_string(2 * i));
  }
  const std::string md = readFile(dir.path() / "now" / "summary.md");
  EXPECT_NE(md.find("## Newly broken (" + std::to_string(std::size(urls)) + ")"), std::string::npos)
      << md;
}

// Entries whose URL the baseline lacks are `new`, once a URL, whatever their
// verdict, between the broken and recovered ones in the playlist's order;
// the summary lists them in a section of their own.
TEST(BaselineRun, NewEntriesAreListed) {
  chanvet::testing::TempDir dir;
  Checked then("#EXTM3U\n#EXTINF:-1,Old up\nhttp://h/1\n#EXTINF:-1,Old down\nhttp://h/2\n", true);
  then.set(1, false);
  write(dir, "then", then.pass);
  const Baseline b = load(dir, "then");
  {
    // nothing new: no section of them
    write(dir, "same", then.pass, &b);
    EXPECT_EQ(readFile(dir.path() / "same" / "summary.md").find("## New ("), std::string::npos);
    EXPECT_EQ(csvRows(readFile(dir.path() / "same" / "changes.csv")).size(), 1u);
  }
  Checked now(
      "#EXTM3U\n#EXTINF:-1,Old up\nhttp://h/1\n#EXTINF:-1,Added dead\nhttp://h/3\n"
      "#EXTINF:-1,Old down\nhttp://h/2\n#EXTINF:-1,Added live\nhttp://u:pw@h/4\n"
      "#EXTINF:-1,Added dead again\nhttp://h/3\n",
      false);
  // channels: h/1, h/3, h/2, h/4 (the repeat of h/3 shares its channel)
  now.set(2, true);
  now.set(3, true);
  write(dir, "now", now.pass, &b);
  const auto rows = csvRows(readFile(dir.path() / "now" / "changes.csv"));
  const std::vector<std::vector<std::string>> want = {
      {"change", "playlist", "line", "title", "url", "verdict", "reason", "baseline_verdict",
       "baseline_reason"},
      {"broken", "tv", "2", "Old up", "http://h/1", "offline", "timeout", "online", "ok"},
      {"new", "tv", "4", "Added dead", "http://h/3", "offline", "timeout", "", ""},
      {"recovered", "tv", "6", "Old down", "http://h/2", "online", "ok", "offline", "timeout"},
      {"new", "tv", "8", "Added live", "http://u:***@h/4", "online", "ok", "", ""},
  };
  EXPECT_EQ(rows, want);
  const std::string md = readFile(dir.path() / "now" / "summary.md");
  EXPECT_NE(md.find("\n## New (2)\n\n| playlist | line | title | url | reason | verdict |\n"
                    "|---|---:|---|---|---|---|\n"
                    "| tv | 4 | Added dead | http://h/3 | timeout | offline |\n"
                    "| tv | 8 | Added live | http://u:\\*\\*\\*@h/4 | ok | online |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("\n## Newly broken (1)\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\n## Recovered (1)\n"), std::string::npos) << md;
}

// A check with --deep and one without judge a first answer alike; what the
// deep check failed after a first answer the plain rule calls online is not
// compared across the two, either way round. The rest is.
TEST(BaselineRun, DeepAndPlainCompareWhatBothGive) {
  using checker::ProbeFact;
  using checker::Reason;
  const std::string text =
      "#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n#EXTINF:-1,B\nhttp://h/b\n#EXTINF:-1,C\nhttp://h/c\n"
      "#EXTINF:-1,D\nhttp://h/d\n#EXTINF:-1,E\nhttp://h/e\n";
  // the deep check's verdicts: A online; B a login page (not-a-stream), D a
  // segment that timed out, both after a first answer of 200; C no answer;
  // E 404
  const ProbeFact deepFacts[] = {{Reason::Ok, true, 5},
                                 {Reason::NotAStream, true, 5},
                                 {Reason::Timeout, false, 8000},
                                 {Reason::Timeout, true, 8000},
                                 {Reason::HttpStatus, true, 5}};
  auto deep = [&] {
    auto c = std::make_unique<Checked>(text, false, true);
    for (std::size_t i = 0; i < 5; ++i) {
      c->pls.Channels->valueAt(i).IsOnline = deepFacts[i].Why == Reason::Ok;
      c->pls.Channels->valueAt(i).Status = i == 4 ? 404 : 200;
      c->pass.Playlists[0].Facts[i] = deepFacts[i];
    }
    return c;
  };
  auto changes = [](const chanvet::testing::TempDir& dir, const std::string& name) {
    std::vector<std::string> out;
    const auto rows = csvRows(readFile(dir.path() / name / "changes.csv"));
    for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i][0] + " " + rows[i][3]);
    return out;
  };
  chanvet::testing::TempDir dir;

  // a plain check against the deep one: A went down, C and E came up; B and D
  // are online to a plain check as they were to the deep one's first request
  const auto then = deep();
  write(dir, "deep", then->pass);
  const Baseline deepBase = load(dir, "deep");
  EXPECT_TRUE(deepBase.Deep());
  Checked plain(text, true);
  plain.set(0, false);
  write(dir, "plain", plain.pass, &deepBase);
  EXPECT_EQ(changes(dir, "plain"),
            (std::vector<std::string>{"broken A", "recovered C", "recovered E"}));

  // the deep check against a plain one where all were online
  Checked up(text, true);
  write(dir, "up", up.pass);
  const Baseline plainBase = load(dir, "up");
  EXPECT_FALSE(plainBase.Deep());
  const auto now = deep();
  write(dir, "now", now->pass, &plainBase);
  EXPECT_EQ(changes(dir, "now"), (std::vector<std::string>{"broken C", "broken E"}));

  // two deep checks compare everything, as before
  Checked deepUp(text, true, true);
  write(dir, "deepUp", deepUp.pass);
  const Baseline deepUpBase = load(dir, "deepUp");
  const auto later = deep();
  write(dir, "later", later->pass, &deepUpBase);
  EXPECT_EQ(changes(dir, "later"),
            (std::vector<std::string>{"broken B", "broken C", "broken D", "broken E"}));
}

// A row written with bytes that are no UTF-8 (by hand, or by another tool)
// is read in the form chanvet writes.
TEST(BaselineRun, RowsAreReadInTheFormChanvetWrites) {
  auto [b, err] = Baseline::Parse("url,verdict\r\nhttp://h/caf\xe9,online\r\n", "then.csv");
  ASSERT_FALSE(err) << err->Message;
  EXPECT_TRUE(b.Find("http://h/caf\xef\xbf\xbd"));
}

// The packed rows give back what the file said: every URL of many rows
// (a repeat with the verdict of its first row), each row's own words past
// the pairs held once, nothing for a URL the file lacks; a cursor read in
// order finds a repeat's first row.
TEST(BaselineParse, ManyRowsComeBackAsWritten) {
  constexpr int kRows = 10000;
  std::string text = "verdict,url,reason\r\n";
  for (int i = 0; i < kRows; ++i) {
    text += (i % 3 == 0 ? "online," : "offline,") + std::string("http://h/") + std::to_string(i) +
            ",r" + std::to_string(i) + "\r\n";
  }
  text += "offline,http://h/3,late\r\n";  // a repeat of an online row
  auto [b, err] = Baseline::Parse(text, "then.csv");
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(b.Rows(), std::size_t{kRows} + 1);
  EXPECT_EQ(b.Size(), std::size_t{kRows});
  for (int i = 0; i < kRows; ++i) {
    const auto row = b.Find("http://h/" + std::to_string(i));
    ASSERT_TRUE(row) << i;
    EXPECT_EQ(row->Url, "http://h/" + std::to_string(i));
    EXPECT_EQ(row->Online, i % 3 == 0);
    EXPECT_EQ(row->Verdict, i % 3 == 0 ? "online" : "offline");
    EXPECT_EQ(row->Reason, "r" + std::to_string(i));
    EXPECT_EQ(row->First, std::size_t(i));
    EXPECT_FALSE(b.Find("http://h/" + std::to_string(i) + "x"));
  }
  Baseline::Cursor cursor(b);
  ASSERT_TRUE(cursor.Find("http://h/9999"));
  const auto repeat = cursor.Find("http://h/3");  // the next row: the repeat
  ASSERT_TRUE(repeat);
  EXPECT_TRUE(repeat->Online);
  EXPECT_EQ(repeat->Reason, "r3");
  EXPECT_EQ(repeat->First, 3u);
  EXPECT_FALSE(cursor.Find("http://h/none"));
  EXPECT_EQ(cursor.Find("http://h/4")->Reason, "r4");
  EXPECT_EQ(cursor.Find("http://h/5")->Reason, "r5");
}

}  // namespace
