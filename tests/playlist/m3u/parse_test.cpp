// Parsing whole playlists: the line rules, groups, the pending entry,
// normalisation and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "playlist/m3u_internal.hpp"
#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

using namespace std::string_literals;
using chanvet::playlist::AttrMap;
using chanvet::playlist::Channel;
using chanvet::playlist::Playlist;
using chanvet::playlist::detail::parseAttributes;
using chanvet::utils::Md5str;

namespace {

const std::string kNoName = "(канал без названия, tvg-id неизвестен)";
// A tvg-id that is present but empty still takes this form and ends in "tvg-id=)"; only an entry
// without the attribute gets kNoName.
std::string noNameWithId(const std::string& id) {
  return "(канал без названия, tvg-id=" + id + ")";
}

// Turns the attributes into an ordered map of plain strings, so that expectations can be written
// as brace lists and the order in which AttrMap iterates plays no part.
std::map<std::string, std::string> toMap(const AttrMap& m) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : m) out[std::string(k)] = std::string(v);
  return out;
}

// Checks what must hold for every parse result and returns nothing; failures
// are reported through gtest.
void checkInvariants(const Playlist& p) {
  // The loops below dereference these pointers, so a missing map has to stop the helper here.
  // ASSERT leaves only this function, not the test that called it.
  ASSERT_TRUE(p.Attributes && p.Groups && p.Channels);
  for (const auto& [key, g] : *p.Groups) {
    EXPECT_EQ(key, g.Id);
    // The id is a hash of the name alone, so two entries that name the same group share one
    // record.
    EXPECT_EQ(g.Id, Md5str(g.Name));
    EXPECT_FALSE(g.Attributes);
  }
  for (const auto& [key, ch] : *p.Channels) {
    EXPECT_EQ(key, ch.Id);
    // Channels are keyed by the hash of their URL, which is why a URL listed twice ends up as one
    // channel.
    EXPECT_EQ(ch.Id, Md5str(ch.URL));
    EXPECT_TRUE(ch.URL.starts_with("http"));
    EXPECT_TRUE(ch.Attributes);
    // An empty GroupId means that no group was named. A group whose name is empty still has an id
    // and must be present in Groups like any other.
    EXPECT_TRUE(ch.GroupId.empty() || p.Groups->contains(ch.GroupId)) << ch.GroupId;
    // From here on the fields describe a probe of the channel, not the text of the playlist, so a
    // fresh parse has to leave them at their defaults.
    EXPECT_EQ(ch.Status, 0);
    EXPECT_FALSE(ch.IsOnline);
    EXPECT_TRUE(ch.Error.empty());
    EXPECT_TRUE(ch.ContentType.empty());
    EXPECT_FALSE(ch.Tags);
    EXPECT_EQ(ch.CheckedAt, 0);
  }
}

// "url|title|group name" per channel ("-" for no group), sorted.
std::vector<std::string> channelsOf(const Playlist& p) {
  std::vector<std::string> out;
  for (const auto& [key, ch] : *p.Channels) {
    // "-" stands for no group, while a group with an empty name is shown as "[]", so the two cases
    // cannot be mixed up in an expected list.
    std::string group = "-";
    if (!ch.GroupId.empty()) {
      const auto* g = p.Groups->find(ch.GroupId);
      // An id that Groups does not hold becomes "?", which shows up as a plain mismatch instead of
      // a null dereference.
      group = g ? "[" + g->Name + "]" : "?";
    }
    out.push_back(ch.URL + "|" + ch.Title + "|" + group);
  }
  // The map is keyed by hashes, so its order says nothing about the playlist. Sorting by bytes
  // makes the result predictable, and the expected lists have to be written in that same order.
  std::sort(out.begin(), out.end());
  return out;
}

// Lists every group that was recorded, including those that no channel refers to, such as the
// group of a dropped entry.
std::vector<std::string> groupsOf(const Playlist& p) {
  std::vector<std::string> out;
  for (const auto& [key, g] : *p.Groups) out.push_back(g.Name);
  std::sort(out.begin(), out.end());
  return out;
}

Playlist parsed(std::string content) {
  Playlist p;
  p.Content = std::move(content);
  p.ParseInPlace();
  return p;
}

struct Case {
  const char* what;
  // A row with NUL bytes needs the s suffix on its literal; without it the conversion from const
  // char* would stop at the first NUL.
  std::string content;
  std::vector<std::string> channels;  // as channelsOf gives them
  // Sorted by bytes like the result of groupsOf, so " Sport" comes before "Sport".
  std::vector<std::string> groups;
  // Table compares this for every row, so a row that leaves it out states that the header map must
  // be empty.
  std::map<std::string, std::string> header = {};
};

const std::vector<Case>& cases() {
  // For titles, the first comma with text after it decides: tvg-name="A, B",Title gives B",Title.
  // In the form feed rows the trimming of the line leaves \f in place, so it counts as text after
  // the comma; trimming the title then removes it and the placeholder is used. When adding rows,
  // note that a \x escape swallows all hex digits that follow, so text starting with 0-9 or a-f
  // needs a split literal.
  static const std::vector<Case> all = {
      {"empty content", "", {}, {}},
      {"only the header", "#EXTM3U", {}, {}},
      {"header attributes",
       "#EXTM3U url-tvg=\"http://e/x.xml\" tvg-shift=\"3\"\n",
       {},
       {},
       {{"url-tvg", "http://e/x.xml"}, {"tvg-shift", "3"}}},
      {"a later header line replaces the whole map",
       "#EXTM3U a=\"1\" b=\"2\"\n#EXTM3U c=\"3\"\n",
       {},
       {},
       {{"c", "3"}}},
      {"a header without pairs empties the map", "#EXTM3U a=\"1\"\n#EXTM3U x\n", {}, {}, {}},
      {"a header line inside an entry keeps it pending",
       "#EXTINF:-1,A\n#EXTM3U h=\"1\"\nhttp://a\n",
       {"http://a|A|-"},
       {},
       {{"h", "1"}}},
      {"one channel with a group",
       "#EXTM3U\n#EXTINF:-1 group-title=\"News\",First\nhttp://a/1\n",
       {"http://a/1|First|[News]"},
       {"News"}},
      {"blanks around lines do not matter",
       "  \t#EXTINF:-1,News \t \n\t http://a \t\n",
       {"http://a|News|-"},
       {}},
      {"only URL lines", "http://a\nhttp://b\nhttps://c\n", {}, {}},
      {"HTTP in capitals is no URL line, https is",
       "#EXTINF:-1,A\nHTTP://a\nhttps://b\n",
       {"https://b|A|-"},
       {}},
      {"other schemes are skipped, the entry stays pending",
       "#EXTINF:-1,A\nrtmp://a\n# note\nhttp://b\n",
       {"http://b|A|-"},
       {}},
      {"no comma and no quote: the whole line",
       "#EXTINF:-1\nhttp://a\n",
       {"http://a|#EXTINF:-1|-"},
       {}},
      {"the only comma ends the line: the whole line",
       "#EXTINF:-1 tvg-id=\"x\",\nhttp://a\n",
       {"http://a|#EXTINF:-1 tvg-id=\"x\",|-"},
       {}},
      {"a comma inside a value starts the title",
       "#EXTINF:-1 tvg-name=\"A, B\",Title\nhttp://a\n",
       {"http://a|B\",Title|-"},
       {}},
      {"form feed only after the comma, with tvg-id",
       "#EXTINF:-1 tvg-id=\"42\",\f\nhttp://a\n",
       {"http://a|" + noNameWithId("42") + "|-"},
       {}},
      {"form feed only after the comma, empty tvg-id",
       "#EXTINF:-1 tvg-id=\"\",\f\nhttp://a\n",
       {"http://a|" + noNameWithId("") + "|-"},
       {}},
      {"form feed only after the comma, no tvg-id",
       "#EXTINF:-1 tvg-name=\"n\",\f\nhttp://a\n",
       {"http://a|" + kNoName + "|-"},
       {}},
      {"quote fallback", "#EXTINF:-1 tvg-id=\"x\" Name\nhttp://a\n", {"http://a|Name|-"}, {}},
      {"group line takes the second piece",
       "#EXTINF:-1,A\n#EXTGRP:Movies:Action\nhttp://a\n",
       {"http://a|A|[Movies]"},
       {"Movies"}},
      {"group line loses spaces only",
       "#EXTINF:-1,A\n#EXTGRP:  Sport \t\nhttp://a\n",
       {"http://a|A|[Sport]"},
       {"Sport"}},
      {"group line keeps a tab inside",
       "#EXTINF:-1,A\n#EXTGRP:\tSport\nhttp://a\n",
       {"http://a|A|[\tSport]"},
       {"\tSport"}},
      {"group line without ':' is skipped",
       "#EXTINF:-1 group-title=\"G\",A\n#EXTGRP Sport\nhttp://a\n",
       {"http://a|A|[G]"},
       {"G"}},
      {"group line with nothing after ':' names the empty group",
       "#EXTINF:-1,A\n#EXTGRP:\nhttp://a\n",
       {"http://a|A|[]"},
       {""}},
      {"group line before the first entry is ignored",
       "#EXTGRP:Early\n#EXTINF:-1,A\nhttp://a\n",
       {"http://a|A|-"},
       {}},
      {"group line after a URL line is ignored",
       "#EXTINF:-1,A\nhttp://a\n#EXTGRP:Late\n#EXTINF:-1,B\nhttp://b\n",
       {"http://a|A|-", "http://b|B|-"},
       {}},
      {"the group named last wins, both are kept",
       "#EXTINF:-1 group-title=\"First\",A\n#EXTGRP:Second\nhttp://a\n",
       {"http://a|A|[Second]"},
       {"First", "Second"}},
      {"group-title keeps blanks, #EXTGRP loses them",
       "#EXTINF:-1 group-title=\" Sport\",A\nhttp://a\n#EXTINF:-1,B\n#EXTGRP: Sport\nhttp://b\n",
       {"http://a|A|[ Sport]", "http://b|B|[Sport]"},
       {" Sport", "Sport"}},
      {"empty group-title is a group with an empty name",
       "#EXTINF:-1 group-title=\"\",A\nhttp://a\n",
       {"http://a|A|[]"},
       {""}},
      {"same URL twice: the second entry wins, the first group stays",
       "#EXTINF:-1 group-title=\"G1\" x=\"1\",One\nhttp://a\n#EXTINF:-1 "
       "group-title=\"G2\",Two\nhttp://a\n",
       {"http://a|Two|[G2]"},
       {"G1", "G2"}},
      // A dropped entry's group does not carry over to the next entry.
      {"dropped entry with group-title, next entry without group",
       "#EXTINF:-1 group-title=\"G\",A\nrtmp://a\n#EXTINF:-1,B\nhttp://b\n",
       {"http://b|B|-"},
       {"G"}},
      {"dropped entry with a group line, next entry without group",
       "#EXTINF:-1,A\n#EXTGRP:G\n#EXTINF:-1,B\nhttp://b\n",
       {"http://b|B|-"},
       {"G"}},
      {"entry at the end without URL is dropped", "#EXTINF:-1 group-title=\"G\",A\n", {}, {"G"}},
      {"CR alone does not end a line", "#EXTINF:-1,A\rB\nhttp://a\n", {"http://a|A\rB|-"}, {}},
      {"only CRs", "\r\r\r\r", {}, {}},
      {"CR-separated file is one header line",
       "#EXTM3U a=\"1\"\r#EXTINF:-1 tvg-id=\"2\" group-title=\"G\",T\rhttp://x\r",
       {},
       {},
       {{"a", "1"}, {"tvg-id", "2"}, {"group-title", "G"}}},
      {"CR BOM LF ends the line",
       "#EXTINF:-1,A\r\xEF\xBB\xBF\nhttp://a\r\xEF\xBB\xBF\n",
       {"http://a|A|-"},
       {}},
      {"a BOM inside a tag joins it",
       "#EXT\xEF\xBB\xBFINF:-1,A\nht\xEF\xBB\xBFtp://a\n",
       {"http://a|A|-"},
       {}},
      {"a BOM after leading blanks is removed before trimming",
       " \xEF\xBB\xBF #EXTINF:-1,A\nhttp://a\n",
       {"http://a|A|-"},
       {}},
      {"what a BOM removal joins is not removed again",
       "#EXTINF:-1,T\xEF\xEF\xBB\xBF\xBB\xBF\nhttp://a\n",
       {"http://a|T\xEF\xBB\xBF|-"},
       {}},
      {"NUL bytes are ordinary bytes",
       "#EXTINF:-1 tvg-id=\"a\0b\" group-title=\"g\0\",Ti\0tle\nhttp://x/\0y\n"s,
       {"http://x/\0y|Ti\0tle|[g\0]"s},
       {"g\0"s}},
      {"invalid UTF-8 is kept",
       "#EXTINF:-1 group-title=\"\xCD\xEE\",\xCF\xE5\xF0\xE2\xFB\xE9\nhttp://a/\xFF\n",
       {"http://a/\xFF|\xCF\xE5\xF0\xE2\xFB\xE9|[\xCD\xEE]"},
       {"\xCD\xEE"}},
  };
  return all;
}

TEST(Parse, Table) {
  for (const auto& c : cases()) {
    // Puts the row's description into each failure message, also for failures raised inside
    // checkInvariants.
    SCOPED_TRACE(c.what);
    Playlist p = parsed(c.content);
    checkInvariants(p);
    EXPECT_EQ(channelsOf(p), c.channels);
    EXPECT_EQ(groupsOf(p), c.groups);
    EXPECT_EQ(toMap(*p.Attributes), c.header);
  }
}

TEST(Parse, ChannelAttributesAreThoseOfTheEntryLine) {
  // Names match only runs of a-z and "-" directly before the equals sign. tvg_id therefore yields
  // "id", the part after the underscore, and TVG-NAME yields nothing. The second a replaces the
  // first, and x counts although it stands in the title, because the whole line is scanned.
  const std::string line =
      "#EXTINF:-1 tvg-id=\"1\" tvg_id=\"5\" TVG-NAME=\"x\" a=\"1\" a=\"2\",Title x=\"in title\"";
  Playlist p = parsed("#EXTM3U\n" + line + "\nhttp://a\n");
  ASSERT_EQ(p.Channels->size(), 1u);
  const Channel& ch = p.Channels->begin()->second;
  std::map<std::string, std::string> want = {
      {"tvg-id", "1"}, {"id", "5"}, {"a", "2"}, {"x", "in title"}};
  EXPECT_EQ(toMap(*ch.Attributes), want);
  // The channel must hold exactly what parseAttributes finds in the complete line, so the parser
  // may not cut the line at the title before scanning it.
  EXPECT_EQ(*ch.Attributes, parseAttributes(line));
  EXPECT_EQ(ch.Title, "Title x=\"in title\"");
}

TEST(Parse, CrlfAndBomsParseLikePlainLf) {
  const std::string lf =
      "#EXTM3U url-tvg=\"u\"\n#EXTINF:-1 tvg-id=\"1\" group-title=\"News\",One\nhttp://a/1\n"
      "#EXTINF:-1,Two\n#EXTGRP:Sport\nhttp://a/2\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n')
      crlf += "\r\n";
    else
      crlf += c;
  }
  std::string bom = "\xEF\xBB\xBF" + crlf;
  // The mark goes between the comma and the title. If it survived, the title would differ from
  // "One"; the mark put before "Sport" below would likewise change the group's name and with it
  // the id.
  bom.insert(bom.find("One"), "\xEF\xBB\xBF");  // inside a title
  bom.insert(bom.find("Sport"), "\xEF\xBB\xBF");
  Playlist a = parsed(lf), b = parsed(crlf), c = parsed(bom);
  // Without this count the comparisons below would also pass if all three texts gave empty maps.
  EXPECT_EQ(a.Channels->size(), 2u);
  EXPECT_EQ(*a.Channels, *b.Channels);
  EXPECT_EQ(*a.Groups, *b.Groups);
  EXPECT_EQ(*a.Attributes, *b.Attributes);
  EXPECT_EQ(*a.Channels, *c.Channels);
  EXPECT_EQ(*a.Groups, *c.Groups);
  EXPECT_EQ(*a.Attributes, *c.Attributes);
}

TEST(Parse, ReplacesEarlierResultsAndReturnsTheRecord) {
  Playlist p;
  p.Code = "c";
  p.Content = "#EXTM3U a=\"1\"\n#EXTINF:-1 group-title=\"G\",A\nhttp://a\n#EXTINF:-1,B\nhttp://b\n";
  // Parse both fills p and returns the record, so the two must be equal afterwards.
  Playlist first = p.Parse();
  EXPECT_EQ(first, p);
  // probe results of an earlier pass are dropped by the next parse
  p.Channels->begin()->second.IsOnline = true;
  // Marks p's first channel as probed. The later comparison with first needs that record to be
  // independent of p: if these writes reached it too, it would no longer show the state right
  // after parsing.
  p.Channels->begin()->second.Status = 200;
  p.OnlineCount = 7;
  Playlist second = p.Parse();
  EXPECT_EQ(*second.Channels, *first.Channels);
  EXPECT_EQ(*second.Groups, *first.Groups);
  EXPECT_EQ(*second.Attributes, *first.Attributes);
  EXPECT_EQ(second.OnlineCount, 7);  // nothing but the three maps changes
  EXPECT_EQ(second.Code, "c");

  // Text without a single usable line must replace the old maps with empty ones, not leave the old
  // content or null pointers behind.
  p.Content = "nothing here";
  p.ParseInPlace();
  ASSERT_TRUE(p.Channels && p.Groups && p.Attributes);
  EXPECT_TRUE(p.Channels->empty());
  EXPECT_TRUE(p.Groups->empty());
  EXPECT_TRUE(p.Attributes->empty());
}

// The pending entry belongs to one parse: a playlist that ends inside an
// entry with a group leaves nothing behind for the next playlist.
TEST(Parse, PendingEntryDoesNotSurviveTheParse) {
  Playlist a = parsed("#EXTINF:-1 group-title=\"Left over\",A\n#EXTGRP:Also\n");
  // Both groups are there although no URL line followed: a group is recorded when its line is
  // read, not when the channel is committed.
  EXPECT_EQ(groupsOf(a), (std::vector<std::string>{"Also", "Left over"}));
  EXPECT_TRUE(a.Channels->empty());
  // This text names no group and has its own entry, so a "Left over" or "Also" showing up in b
  // could only come from the parse before.
  Playlist b = parsed("#EXTINF:-1,B\nhttp://b\n");
  EXPECT_EQ(channelsOf(b), std::vector<std::string>{"http://b|B|-"});
  EXPECT_TRUE(b.Groups->empty());
  // nor does a URL line at the start of the next one commit anything
  Playlist c = parsed("#EXTINF:-1,A\n");
  // The text of c ended with an entry still waiting for its URL. A URL line that opens another
  // playlist finds no pending entry and is skipped.
  Playlist d = parsed("http://d\n");
  EXPECT_TRUE(d.Channels->empty());
}

TEST(Parse, ManyChannelsAndGroups) {
  std::string content = "#EXTM3U\n";
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    // The remainder by 37 spreads the entries over exactly 37 group names, each used by hundreds
    // of channels.
    content += "#EXTINF:-1 tvg-id=\"id" + std::to_string(i) + "\" group-title=\"G" +
               std::to_string(i % 37) + "\",Channel " + std::to_string(i) + "\n";
    // Only 101 hosts occur, but the path contains i, so all the URLs differ and the channel count
    // must equal n.
    content += "http://h" + std::to_string(i % 101) + ".example/s/" + std::to_string(i) + ".ts\n";
  }
  Playlist p = parsed(content);
  checkInvariants(p);
  EXPECT_EQ(p.Channels->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(p.Groups->size(), 37u);
  const Channel* ch =
      p.Channels->find(Md5str("http://h" + std::to_string(12345 % 101) + ".example/s/12345.ts"));
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->Title, "Channel 12345");
  EXPECT_EQ(ch->GroupId, Md5str("G" + std::to_string(12345 % 37)));
  EXPECT_EQ(*ch->Attributes->find("tvg-id"), "id12345");
}

// Random bytes with entry and URL lines sprinkled in: no crash, and what
// comes out is consistent.
TEST(Parse, BinaryGarbage) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::string content;
  const char* bits[] = {"\n#EXTINF:-1 group-title=\"",
                        "\nhttp://",
                        "\n#EXTGRP:",
                        "\"",
                        ",",
                        "\r\n",
                        "\xEF\xBB\xBF",
                        "\n"};
  while (content.size() < (1u << 20)) {
    // One draw serves three choices from separate bits: the low four decide whether to add a
    // fragment (one step in 16), bits 8 to 10 pick which of the eight, and the bits from 32 up
    // supply the random byte otherwise.
    std::uint64_t r = rng();
    if (r % 16 == 0)
      content += bits[(r >> 8) % 8];
    else
      content.push_back(static_cast<char>(r >> 32));
  }
  Playlist p = parsed(content);
  checkInvariants(p);
  // About one step in 128 adds an entry line and as many add a URL line. Over several hundred
  // thousand steps that makes thousands of each, so 100 leaves a wide margin.
  EXPECT_GT(p.Channels->size(), 100u);  // the sprinkled entries are found
  // Parsing the same bytes a second time must give equal maps, which shows that the result depends
  // on the content alone.
  Playlist again = parsed(content);
  EXPECT_EQ(*again.Channels, *p.Channels);
  EXPECT_EQ(*again.Groups, *p.Groups);
}

// One line of about 300 MB: an entry line made of realistic attribute pairs
// whose names repeat, so its title is most of the line.
TEST(Parse, HugeSingleLine) {
  const std::string unit = " tvg-id=\"channel.example\" tvg-name=\"Name, with comma\"";
  const std::size_t target = 300u << 20;
  std::string content;
  // The extra 256 bytes cover the last unit, which may run up to 52 bytes past the target, and the
  // 25-byte tail, so the string never has to grow and copy itself.
  content.reserve(target + 256);
  content += "#EXTINF:-1";
  while (content.size() < target) content += unit;
  content += " group-title=\"Last\",Title";
  // Taken before the move below, since content may not be relied on afterwards. It is the length
  // of the entry line alone, without the URL line added later.
  const std::size_t size = content.size();
  Playlist p;
  p.Content = std::move(content);
  p.ParseInPlace();
  EXPECT_TRUE(p.Channels->empty());
  EXPECT_EQ(groupsOf(p), std::vector<std::string>{"Last"});
  // nothing commits the entry; the same line followed by a URL does
  p.Content += "\nhttp://a";
  p.ParseInPlace();
  ASSERT_EQ(p.Channels->size(), 1u);
  const Channel& ch = p.Channels->begin()->second;
  // The unit occurs nearly six million times, yet only three names remain, as each repeat
  // overwrites the value before it.
  std::map<std::string, std::string> want = {
      {"tvg-id", "channel.example"}, {"tvg-name", "Name, with comma"}, {"group-title", "Last"}};
  EXPECT_EQ(toMap(*ch.Attributes), want);
  // the title starts after the first comma, inside the first tvg-name value
  const std::size_t firstComma = p.Content.find(',');
  // With this unit the first comma is at offset 50, so the title starts at 52 and runs to the end
  // of the entry line.
  EXPECT_EQ(ch.Title.size(), size - firstComma - 2);  // ", " then the rest of the line
  EXPECT_TRUE(ch.Title.starts_with("with comma\""));
  // The later commas, including the one right before "Title", do not cut the title short.
  EXPECT_TRUE(ch.Title.ends_with("\"Last\",Title"));
}

// Many distinct names in one line: building the map stays linear.
TEST(Parse, LineWithManyDistinctAttributes) {
  std::string line = "#EXTM3U";
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    std::string name;
    // Writes i in base 26 with the lowest digit first: 0 gives "a", 25 gives "z", 26 gives "ab"
    // and 27 gives "bb". The last letter of a longer name is never "a", so no two numbers share a
    // name.
    for (int v = i;; v /= 26) {
      name.push_back(static_cast<char>('a' + v % 26));
      if (v < 26) break;
    }
    line += " " + name + "=\"" + std::to_string(i) + "\"";
  }
  // Repeats the first name, whose value so far is "0". The value has to change while the number of
  // attributes stays at n.
  line += " a=\"last\"";
  Playlist p = parsed(line);
  EXPECT_EQ(p.Attributes->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(*p.Attributes->find("a"), "last");
  EXPECT_EQ(*p.Attributes->find("b"), "1");
}

}  // namespace
