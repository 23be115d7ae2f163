// The case-file machinery: a mask or a comparison that hid a difference would
// let every case pass, so each is shown failing where it must.
#include "case_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace chanvet::e2e {
namespace {

// Each row pairs raw output with its masked form. Rows where both sides are equal pin what must
// survive: a time stamp away from the start of its line, an elapsedTime without the "Done!" text
// before it, a checkedAt of 0.
TEST(CaseMask, OnlyWhatChangesBetweenRuns) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"2026/01/02 03:04:05 Loaded 3 playlists\n", "%TIME Loaded 3 playlists\n"},
      // a time stamp inside a line is the program's text
      {"x 2026/01/02 03:04:05 y\n", "x 2026/01/02 03:04:05 y\n"},
      {"Done! count=1 elapsedTime=12.34s\n", "Done! count=1 elapsedTime=%ELAPSED\n"},
      {"elapsedTime=1.5s\n", "elapsedTime=1.5s\n"},
      {R"({"checkedAt":1797767282},{"checkedAt":0})", R"({"checkedAt":%EPOCH},{"checkedAt":0})"},
      {"port 1 after 12 ms: Couldn't connect", "port 1 after %MS ms: Couldn't connect"},
      {"no line feed at the end", "no line feed at the end"},
  };
  for (const auto& r : rows) EXPECT_EQ(Mask(r.in), r.want) << r.in;
}

// An empty result means the texts match, otherwise it is a listing to print. Both directions are
// tried, so neither missing nor extra output can pass.
TEST(CaseCompare, ReportsEveryDifference) {
  EXPECT_EQ(Compare("a\nb\n", "a\nb\n"), "");
  EXPECT_EQ(Compare("", ""), "");
  // Common lines get two spaces, expected ones "- " and actual ones "+ ", so b replaced by x shows
  // as a removal followed by an addition.
  EXPECT_EQ(Compare("a\nb\nc\n", "a\nx\nc\n"), "  a\n- b\n+ x\n  c\n");
  EXPECT_EQ(Compare("a\n", ""), "- a\n");
  EXPECT_EQ(Compare("", "a\n"), "+ a\n");
  // A lost final line feed and an added blank line are differences too, though the visible text is
  // the same.
  EXPECT_NE(Compare("a\n", "a"), "");
  EXPECT_NE(Compare("a\n", "a\n\n"), "");
}

TEST(CaseCompare, GroupsInAnyOrderButWhole) {
  // The block holds two groups, each opened by its [%N/002] line. %N stands for the place the
  // group takes in the output, so with B first, B must carry 001 and A 002.
  const std::string want = "head\n%ANYORDER 2\n[%N/002] A\nid a\n[%N/002] B\nid b\n%END\ntail\n";
  EXPECT_EQ(Compare(want, "head\n[001/002] A\nid a\n[002/002] B\nid b\ntail\n"), "");
  EXPECT_EQ(Compare(want, "head\n[001/002] B\nid b\n[002/002] A\nid a\ntail\n"), "");
  // lines mixed between groups
  EXPECT_NE(Compare(want, "head\n[001/002] A\nid b\n[002/002] B\nid a\ntail\n"), "");
  // places not in order
  EXPECT_NE(Compare(want, "head\n[002/002] A\nid a\n[001/002] B\nid b\ntail\n"), "");
  // a group twice, one missing
  EXPECT_NE(Compare(want, "head\n[001/002] A\nid a\n[002/002] A\nid a\ntail\n"), "");
  EXPECT_NE(Compare(want, "head\n[001/002] A\nid a\ntail\n"), "");
  // A block announcing two groups but holding one, and a block without %END, must not match even
  // where the plain lines agree.
  EXPECT_NE(Compare("%ANYORDER 2\na\n%END\n", "a\n"), "");
  EXPECT_NE(Compare("%ANYORDER 1\na\n", "a\n"), "");
}

// Expand turns case text into the values of one run, and Unexpand turns output back into case
// text.
TEST(CaseExpand, PlaceholdersAndIds) {
  Values v;
  v.port = 4242;
  v.refused = 17;
  v.dir = "/tmp/x";
  EXPECT_EQ(Expand("http://127.0.0.1:%PORT/a %REFUSED %DIR/f 100%", v),
            "http://127.0.0.1:4242/a 17 /tmp/x/f 100%");
  // The placeholder inside the parentheses is expanded first, so the digest is that of the URL
  // with the real port.
  EXPECT_EQ(Expand("%MD5(http://127.0.0.1:%PORT/a)!", v),
            utils::Md5str("http://127.0.0.1:4242/a") + "!");
  // Only whole numbers are turned back: 42420 begins with 4242 but stays as it is.
  EXPECT_EQ(Unexpand("at /tmp/x/f: 127.0.0.1:4242/a port 4242 after :42420 :17", v),
            "at %DIR/f: 127.0.0.1:%PORT/a port %PORT after :42420 :%REFUSED");
}

TEST(CaseRead, SectionsAndTheirBytes) {
  testing::TempDir dir;
  const std::string path = dir.write("x.case",
                                     "What it shows.\n"
                                     "[playlist]\n#EXTM3U\n\n"
                                     "[file sub/t.txt raw]\nno\\x20end\n"
                                     "[reply /a]\nHTTP/1.1 200 OK\nX: y\n\nbody\n\n"
                                     "[reply /b]\nHTTP/1.1 200 OK\n"
                                     "[env]\nA=1\nB=\n"
                                     "[command]\ncheck -f 'a b'\n"
                                     "[stdout]\nline\n\n"
                                     "[exit]\n2\n");
  std::string error;
  const auto c = ReadCase(path, "x", error);
  ASSERT_TRUE(c.has_value()) << error;
  ASSERT_EQ(c->files.size(), 2u);
  // [playlist] is shorthand for a file named playlist.m3u. The blank line before the next section
  // header is not part of the content.
  EXPECT_EQ(c->files[0], (std::pair<std::string, std::string>{"playlist.m3u", "#EXTM3U\n"}));
  // A raw section decodes escapes, here \x20 to a space, and loses its final line feed, so content
  // can end without one.
  EXPECT_EQ(c->files[1], (std::pair<std::string, std::string>{"sub/t.txt", "no end"}));
  ASSERT_EQ(c->replies.size(), 2u);
  // The status and header lines get CRLF endings while the body keeps its bare line feeds. A reply
  // with no body still gets the empty line that ends its headers.
  EXPECT_EQ(c->replies[0].second, "HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody\n");
  EXPECT_EQ(c->replies[1].second, "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(c->env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", ""}}));
  EXPECT_EQ(SplitWords(c->command), (std::vector<std::string>{"check", "-f", "a b"}));
  EXPECT_EQ(c->out, "line\n");
  EXPECT_EQ(c->err, "");
  EXPECT_EQ(c->exit, 2);
}

TEST(CaseRead, MistakesAreNamedWithTheirLine) {
  struct Row {
    std::string text, error;
  };
  const Row rows[] = {
      {"[command]\nx\n[file]\n", "x.case:3: [file] needs a name"},
      {"[command]\nx\n[env x]\n", "x.case:3: [env] takes no name"},
      {"[command]\nx\n[env]\nnoequals\n", "x.case:3: not NAME=value: \"noequals\""},
      {"[command]\na\nb\n", "x.case:1: [command] is one line"},
      {"[command]\nx\n[exit]\none\n", "x.case:3: [exit] is one number"},
      {"[command]\nx\n[stdout raw]\n", "x.case:3: only [file] and [reply] can be raw"},
      {"[command]\nx\n[reply /a raw]\n\\q\n", "x.case:3: bad escape in \"\\q\""},
      {"[stdout]\nx\n", "x.case: no [command]"},
  };
  testing::TempDir dir;
  for (const auto& r : rows) {
    const std::string path = dir.write("x.case", r.text);
    std::string error;
    EXPECT_FALSE(ReadCase(path, "x", error).has_value()) << r.text;
    // ReadCase reports the full path, which differs per run, so the part of the row up to the
    // first colon is swapped for the file's path in the temporary directory.
    EXPECT_EQ(error,
              dir.file(r.error.substr(0, r.error.find(':'))) + r.error.substr(r.error.find(':')))
        << r.text;
  }
  EXPECT_FALSE(SplitWords("check 'open").has_value());
}

}  // namespace
}  // namespace chanvet::e2e
