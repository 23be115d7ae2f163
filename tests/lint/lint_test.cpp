// The lint rules, one small playlist per case with the lines it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lint/lint.hpp"

namespace chanvet::lint {
namespace {

// A case passes only when the printed findings equal Expected to the byte, so an extra finding or
// a changed order fails it just as a missing one does. An empty Expected means that the playlist
// must give no finding.
struct Case {
  const char* Name;
  std::string Playlist;
  std::string Expected;  // TextLines of the findings, path "p"
  // Left empty, it leaves the rules unrestricted. The last case of the table names missing-group
  // alone: its playlist also lacks the header and a tvg-id, yet only the group line may come out.
  std::vector<std::string> Select = {};
};

// The attributes every entry carries unless a case is about them.
const std::string kOk = "tvg-id=\"a\" group-title=\"G\"";

// Built anew on each call, because both the parameterised test and the check that every rule has a
// finding walk the table. A new rule needs a playlist here that sets it off, or the latter fails.
std::vector<Case> cases() {
  return {
      {"Clean", "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nhttp://h/a\n", ""},
      {"MissingHeader", "\n#EXTINF:-1 " + kOk + ",A\nhttp://h/a\n",
       "p:2: missing-header: the playlist does not start with #EXTM3U\n"},
      {"Empty", "\n \n", "p:1: missing-header: the playlist is empty: it has no #EXTM3U\n"},
      {"HeaderAfterBom", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nhttp://h/a\n", ""},
      {"NoExtinf", "#EXTM3U\nhttp://h/a\n",
       "p:2: no-extinf: URL \"http://h/a\" has no #EXTINF before it: it is not a channel to the "
       "parser\n"},
      {"ExtinfNoUrl", "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\n#EXTINF:-1 " + kOk + ",B\nhttp://h/b\n",
       "p:2: extinf-no-url: no URL line follows: the entry is dropped\n"},
      {"ExtinfAtTheEnd", "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\n",
       "p:2: extinf-no-url: no URL line follows: the entry is dropped\n"},
      {"ExtinfThenText", "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nnot a url\n",
       "p:2: extinf-no-url: no URL line, only line 3 that is not a URL: the entry is dropped\n"},
      {"UnbalancedQuote", "#EXTM3U\n#EXTINF:-1 tvg-id=\"a group-title=\"G\",A\nhttp://h/a\n",
       "p:2: unbalanced-quote: odd count of double quotes (3): an attribute value is not closed "
       "where it seems to be\n"
       "p:2: missing-group: no group (group-title or #EXTGRP)\n"},
      {"CommaInAttribute",
       "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" group-title=\"News, Sport\",A\nhttp://h/a\n",
       "p:2: comma-in-attribute: the comma inside group-title's value starts the title: the "
       "parser reads the title \"Sport\",A\"\n"},
      {"AttributeAfterTitle", "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",A group-title=\"G\"\nhttp://h/a\n",
       "p:2: attribute-after-title: attribute group-title after the title's comma: it is also "
       "part of the title \"A group-title=\"G\"\"\n"},
      {"StrayComma", "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\", group-title=\"G\",A\nhttp://h/a\n",
       "p:2: attribute-after-title: attribute group-title after the title's comma: it is also "
       "part of the title \"group-title=\"G\",A\"\n"},
      {"EmptyTitle", "#EXTM3U\n#EXTINF:-1 " + kOk + ", \nhttp://h/a\n",
       "p:2: missing-title: empty title\n"},
      {"NoComma", "#EXTM3U\n#EXTINF:-1 " + kOk + "\nhttp://h/a\n",
       "p:2: missing-title: no comma, so no title: the parser guesses one from the line\n"},
      {"NoTvgId", "#EXTM3U\n#EXTINF:-1 group-title=\"G\",A\nhttp://h/a\n",
       "p:2: missing-tvg-id: no tvg-id\n"},
      {"EmptyTvgId", "#EXTM3U\n#EXTINF:-1 tvg-id=\"\" group-title=\"G\",A\nhttp://h/a\n",
       "p:2: missing-tvg-id: empty tvg-id\n"},
      {"NoGroup", "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",A\nhttp://h/a\n",
       "p:2: missing-group: no group (group-title or #EXTGRP)\n"},
      {"GroupByExtgrp", "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",A\n#EXTGRP:News\nhttp://h/a\n", ""},
      {"DuplicateUrl",
       "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" group-title=\"G\",A\nhttp://h/a\n"
       "#EXTINF:-1 tvg-id=\"a\" group-title=\"G\",A\nhttp://H:80/a#x\n",
       "p:5: duplicate-url: same URL as line 3\n"},
      {"DuplicateUrlEmptyPath",
       "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nhttps://H:443\n#EXTINF:-1 " + kOk + ",A\nhttps://h/\n",
       "p:5: duplicate-url: same URL as line 3\n"},
      {"OtherPortIsNoDuplicate",
       "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" group-title=\"G\",A\nhttp://h:8080/a\n"
       "#EXTINF:-1 tvg-id=\"b\" group-title=\"G\",A\nhttp://h/a\n",
       ""},
      {"DuplicateTvgId",
       "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nhttp://h/a\n#EXTINF:-1 " + kOk + ",A HD\nhttp://h/b\n",
       "p:4: duplicate-tvg-id: tvg-id \"a\" also on line 2 with another URL\n"},
      {"NonHttpUrl", "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nrtmp://h/a\n",
       "p:3: non-http-url: a rtmp URL: the parser takes only URL lines that start with http, the "
       "entry on line 2 is dropped\n"},
      {"UpperCaseSchemeIsNoChannel", "#EXTM3U\n#EXTINF:-1 " + kOk + ",A\nHTTP://h/a\n",
       "p:3: non-http-url: a HTTP URL: the parser takes only URL lines that start with a "
       "lower-case \"http\", the entry on line 2 is dropped\n"},
      {"NonHttpWithoutExtinf", "#EXTM3U\nudp://@239.0.0.1:1234\n",
       "p:2: no-extinf: URL \"udp://@239.0.0.1:1234\" has no #EXTINF before it: it is not a "
       "channel to the parser\n"},
      {"ControlByte", std::string("#EXTM3U\n#EXTINF:-1 ") + kOk + ",A\x01" + "\nhttp://h/a\n",
       "p:2: control-byte: control byte 0x01 at byte 40 of the line\n"},
      {"NulByte",
       std::string("#EXTM3U\n#EXTINF:-1 ") + kOk + ",A" + std::string(1, '\0') + "B\nhttp://h/a\n",
       "p:2: control-byte: control byte 0x00 at byte 40 of the line\n"},
      {"InvalidUtf8", "#EXTM3U\n#EXTINF:-1 " + kOk + ",Caf\xE9\nhttp://h/a\n",
       "p:2: invalid-utf8: invalid UTF-8 byte 0xE9 at byte 42 of the line\n"},
      {"ValidUtf8", "#EXTM3U\n#EXTINF:-1 " + kOk + ",Caf\xC3\xA9 \xE2\x82\xAC\nhttp://h/a\n", ""},
      {"MixedLineEndings", "#EXTM3U\r\n#EXTINF:-1 " + kOk + ",A\r\nhttp://h/a\n",
       "p:3: mixed-line-endings: this line ends with LF alone, the lines before it with CR LF\n"},
      {"CrLfOnly", "#EXTM3U\r\n#EXTINF:-1 " + kOk + ",A\r\nhttp://h/a\r\n", ""},
      {"GuideUrlScheme",
       "#EXTM3U url-tvg=\"http://g/a.xml, ftp://g/b.xml\" x-tvg-url=\"guide.xml\"\n",
       "p:1: guide-url-scheme: url-tvg \"ftp://g/b.xml\" is not an http or https URL\n"
       "p:1: guide-url-scheme: x-tvg-url \"guide.xml\" is not an http or https URL\n"},
      {"Select",
       "#EXTINF:-1,A\nhttp://h/a\n",
       "p:1: missing-group: no group (group-title or #EXTGRP)\n",
       {"missing-group"}},
  };
}

class LintCase : public testing::TestWithParam<Case> {};

// The path "p" given here is the prefix of each expected line. Text and rule selection both come
// from the case, so a failure can be repeated from its table row alone.
TEST_P(LintCase, GivesItsLines) {
  const Case& c = GetParam();
  RuleSet rules;
  rules.Select = c.Select;
  EXPECT_EQ(TextLines("p", Lint(c.Playlist, rules)), c.Expected);
}

// The case's Name becomes the end of the test's name, so it must be unique and made of ASCII
// letters, digits and underscores only: GoogleTest refuses other names.
INSTANTIATE_TEST_SUITE_P(Rules, LintCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.Name; });

// The playlist breaks just the two ignored rules: it has no #EXTM3U, and its #EXTINF line has no
// comma. With both dropped nothing may remain.
TEST(Lint, IgnoreDropsARule) {
  RuleSet rules;
  rules.Ignore = {"missing-header", "missing-title"};
  EXPECT_EQ(TextLines("p", Lint("#EXTINF:-1 tvg-id=\"a\" group-title=\"G\"\nhttp://h/a\n", rules)),
            "");
}

// Lints the playlists without their Select lists and searches the joined output for each id that
// Rules() returns.
TEST(Lint, EveryRuleHasAFindingInTheTable) {
  std::string all;
  for (const Case& c : cases()) all += TextLines("p", Lint(c.Playlist));
  // The id is searched with ": " on both sides, as it stands between line number and message. An
  // id that is merely part of a longer one, or a word in a message, does not count.
  for (const Rule& r : Rules())
    EXPECT_NE(all.find(": " + std::string(r.Id) + ": "), std::string::npos) << r.Id;
}

// Covers escaping in both places where foreign text enters the JSON: the backslash of the path is
// doubled, and the quotes in the message are escaped, those around the URL as well as the one
// inside it.
TEST(Lint, JsonObjects) {
  auto f = Lint("#EXTM3U\nhttp://h/\"q\n");
  EXPECT_EQ(JsonObjects("a\\b", f),
            "{\"path\":\"a\\\\b\",\"line\":2,\"rule\":\"no-extinf\",\"severity\":\"warning\","
            "\"message\":\"URL \\\"http://h/\\\"q\\\" has no #EXTINF before it: it is not a "
            "channel to the parser\"}");
}

// Scheme and host are lower-cased while user info and path keep their case, the fragment goes, and
// an empty path becomes "/" even before a query.
TEST(Lint, NormalisedUrl) {
  EXPECT_EQ(NormalisedUrl("HTTP://Us:Er@Ex.COM:80?a#f"), "http://Us:Er@ex.com/?a");
  // The colons inside the brackets belong to the address; only what follows the closing bracket is
  // a port.
  EXPECT_EQ(NormalisedUrl("https://[::1]:443/P"), "https://[::1]/P");
  EXPECT_EQ(NormalisedUrl("https://[::1]:8443/P"), "https://[::1]:8443/P");
  // A port is dropped only when it is the default of the URL's own scheme, so 443 stays on http.
  EXPECT_EQ(NormalisedUrl("http://h:443/"), "http://h:443/");
}

// Many findings come in batches, in line order, each one once.
TEST(Lint, BatchesInLineOrder) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 3000; ++i) text += "#EXTINF:-1,A\nhttp://h/a\n";
  std::vector<std::size_t> sizes;
  // Lines count from 1, so 0 lies below the first finding's line.
  std::uint64_t last = 0, count = 0;
  LintTo(text, {}, [&](std::vector<Finding>& batch) {
    sizes.push_back(batch.size());
    for (const Finding& f : batch) {
      // Equal lines are allowed because one #EXTINF line gives both missing-tvg-id and
      // missing-group. As last outlives the callback, the order is checked across batches too.
      EXPECT_GE(f.Line, last);
      last = f.Line;
      ++count;
    }
  });
  // missing-tvg-id and missing-group on every entry, duplicate-url on all but one
  EXPECT_EQ(count, 3000u * 3 - 1);
  // Pins only that the findings are split up, not how large a batch is. Lint must then give the
  // same 8999 findings in one list.
  EXPECT_GT(sizes.size(), 1u);
  EXPECT_EQ(Lint(text).size(), count);
}

// Hostile text: a line of many megabytes, NUL bytes, only quotes and commas.
TEST(Lint, HostileTextEndsQuickly) {
  // The #EXTINF line gets 200000 unfinished attributes of 3 bytes each and then 1 MiB of commas,
  // about 1.6 MB in all. Work that grows with the square of the line length would show here as a
  // very long run.
  std::string huge = "#EXTM3U\n#EXTINF:-1 ";
  for (int i = 0; i < 200000; ++i) huge += "a=\"";
  huge += std::string(1 << 20, ',') + "\n" + std::string(1 << 20, '\0') + "\nhttp://h/\n";
  auto f = Lint(huge);
  EXPECT_FALSE(f.empty());
  // Messages quote parts of the playlist, such as titles and URLs, so they must stay short even
  // when the quoted text is huge.
  for (const Finding& x : f) EXPECT_LT(x.Message.size(), 300u);
}

}  // namespace
}  // namespace chanvet::lint
