// Reading the JSON form back: well-formedness first, member-name matching,
// wrong kinds, null, duplicates and string escapes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "playlist/json.hpp"
#include "print.hpp"
#include "utils/utils.hpp"

namespace {

using namespace chanvet::playlist;

struct ReadCase {
  const char* name;
  std::string json;
  bool wantError;
  // Runs whether or not an error came back, because a reading with an error can still fill part of
  // the record.
  std::function<void(const Playlist&)> check;
};

// Gives null both when the map is absent and when it lacks the key, so callers that need to tell
// these apart check Channels themselves. The pointer leads into p and is good while that map is
// unchanged.
const Channel* channel(const Playlist& p, std::string_view key) {
  return p.Channels ? p.Channels->find(key) : nullptr;
}

// Reads each text, compares the presence of an error with what the case wants, then lets the case
// look at the record. An ASSERT failing inside a check leaves that check alone, so the cases after
// it still run.
void runCases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reading returns the record and an optional error side by side; one does not rule out the
    // other.
    auto [p, err] = FromJson(c.json);
    EXPECT_EQ(err.has_value(), c.wantError) << (err ? err->Message : "no error");
    if (err) {
      EXPECT_FALSE(err->Message.empty());
    }
    c.check(p);
  }
}

// Member names are compared without regard to case, and the cases mark out how far that goes: two
// special characters fold to ASCII letters, other accented letters do not, and an escaped name is
// decoded before it is compared.
TEST(JsonRead, MemberNames) {
  runCases({
      {"ignoring case",
       R"({"CODE":"c","IsOnline":true,"CHECKEDAT":5,"Channels":{"x":{"ID":"x","TiTlE":"t","ISONLINE":true,"Tags":["a"]}},"GROUPS":{"g":{"NAME":"G"}}})",
       false,
       [](const Playlist& p) {
         EXPECT_EQ(p.Code, "c");
         EXPECT_TRUE(p.IsOnline);
         EXPECT_EQ(p.CheckedAt, 5);
         const Channel* ch = channel(p, "x");
         ASSERT_NE(ch, nullptr);
         EXPECT_EQ(ch->Id, "x");
         EXPECT_EQ(ch->Title, "t");
         EXPECT_TRUE(ch->IsOnline);
         EXPECT_EQ(ch->Tags, (std::vector<std::string>{"a"}));
         ASSERT_TRUE(p.Groups && p.Groups->find("g"));
         EXPECT_EQ(p.Groups->find("g")->Name, "G");
       }},
      {"kelvin sign and long s fold to k and s",
       "{\"chec\xE2\x84\xAA"
       "edAt\":7,\"\xC5\xBFource\":\"s\",\"\\u017fTATUS\":1}",
       false,
       [](const Playlist& p) {
         // The name was spelled with the kelvin sign, U+212A, in place of the k. Its literal is
         // split after that character because the following "ed" would be taken as more hex digits
         // of the escape.
         EXPECT_EQ(p.CheckedAt, 7);
         EXPECT_EQ(p.Source, "s");
       }},
      {"other non-ASCII letters match nothing", "{\"n\xC3\xA1me\":\"x\",\"\xC4\xB0sOnline\":true}",
       false,
       [](const Playlist& p) {
         EXPECT_EQ(p.Name, "");
         EXPECT_FALSE(p.IsOnline);
       }},
      {"escaped member name", R"({"n\u0061me":"x"})", false,
       [](const Playlist& p) { EXPECT_EQ(p.Name, "x"); }},
      {"exact and folded spelling of one field: the later member wins",
       R"({"isOnline":true,"ISONLINE":false,"NAME":"folded","name":"exact"})", false,
       [](const Playlist& p) {
         // The order in the text decides, not how exact the spelling is: here the folded ISONLINE
         // comes last and wins, while for the name the exact one comes last.
         EXPECT_FALSE(p.IsOnline);
         EXPECT_EQ(p.Name, "exact");
       }},
      {"unknown members are skipped whatever they hold",
       R"({"foo":{"a":[1,{"b":null}]},"name":"n","codes":"x","":1,"channelsX":5})", false,
       [](const Playlist& p) {
         // Comparing with a whole record catches a near miss, such as "codes" being taken for
         // "code" or "channelsX" for "channels".
         Playlist want;
         want.Name = "n";
         EXPECT_EQ(p, want);
       }},
  });
}

TEST(JsonRead, WrongKindLeavesFieldAndGoesOn) {
  // Each member is of the wrong kind for its field: the field keeps its zero
  // value, the member after it is still read, and an error comes back.
  const char* members[] = {
      R"("checkedAt":"5")",
      R"("isOnline":1)",
      R"("isOnline":"true")",
      R"("name":5)",
      R"("name":true)",
      R"("name":["x"])",
      R"("url":{"a":"b"})",
      R"("onlineCount":1.0)",
      R"("offlineCount":1e2)",
      R"("offlineCount":-1E-2)",
      R"("checkedAt":9223372036854775808)",
      R"("checkedAt":-9223372036854775809)",
      R"("checkedAt":123456789012345678901234567890)",
      R"("checkedAt":1e400)",
      R"("name":-1e400)",
      R"("checkedAt":true)",
      R"("attributes":[])",
      R"("attributes":"x")",
      R"("groups":"x")",
      R"("channels":5)",
      R"("channels":[{"id":"a"}])",
  };
  for (const char* m : members) {
    SCOPED_TRACE(m);
    // The bad member stands between two good ones, so the result shows both that earlier values
    // survive and that reading goes on. Among the numbers, 1.0 and 1e2 are refused although their
    // values are whole, and 9223372036854775808 is one above the largest int64.
    auto [p, err] = FromJson(std::string("{\"code\":\"before\",") + m + ",\"source\":\"after\"}");
    EXPECT_TRUE(err.has_value());
    // Equality with this record also shows that a map field given the wrong kind stays absent and
    // does not turn into an empty map.
    Playlist want;
    want.Code = "before";
    want.Source = "after";
    EXPECT_EQ(p, want);
  }
}

// Two members are wrong here, the second checkedAt and then the second name. The values read
// before them stay, the flag after them is still read, and the one error returned is about
// checkedAt because it came first in the text.
TEST(JsonRead, WrongKindKeepsEarlierValueAndFirstErrorIsReturned) {
  auto [p, err] =
      FromJson(R"({"name":"a","checkedAt":3,"checkedAt":"x","name":5,"isOnline":true})");
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->Message.find("checkedAt"), std::string::npos) << err->Message;
  // The later error must neither replace the first nor be added to its message.
  EXPECT_EQ(err->Message.find("name"), std::string::npos) << err->Message;
  EXPECT_EQ(p.Name, "a");
  EXPECT_EQ(p.CheckedAt, 3);
  EXPECT_TRUE(p.IsOnline);
}

TEST(JsonRead, Integers) {
  runCases({
      {"int64 limits and negative zero",
       R"({"checkedAt":-9223372036854775808,"onlineCount":9223372036854775807,"offlineCount":-0})",
       false,
       [](const Playlist& p) {
         // The lowest value has no positive counterpart in int64, so reading the digits first and
         // negating afterwards would overflow on it.
         EXPECT_EQ(p.CheckedAt, INT64_MIN);
         EXPECT_EQ(p.OnlineCount, INT64_MAX);
         EXPECT_EQ(p.OfflineCount, 0);
       }},
      {"nested integers", R"({"channels":{"k":{"status":"200","checkedAt":12,"title":"t"}}})", true,
       [](const Playlist& p) {
         const Channel* ch = channel(p, "k");
         ASSERT_NE(ch, nullptr);
         // The status is text and stays 0, which is what makes this case return an error. The
         // members after it in the same channel are still read, so a wrong kind deep inside costs
         // one field and not the channel.
         EXPECT_EQ(ch->Status, 0);
         EXPECT_EQ(ch->CheckedAt, 12);
         EXPECT_EQ(ch->Title, "t");
       }},
  });
}

// Absent and empty are different states for maps and tag lists: null leaves the optional without a
// value, while {} or [] gives it an empty one. The last cases apply the same kind checks to the
// top level, where null is accepted and an array or a text is an error.
TEST(JsonRead, NullAndEmpty) {
  runCases({
      {"null maps are absent, empty objects present",
       R"({"attributes":null,"groups":{},"channels":{"k":{"attributes":{},"tags":null},"j":{"attributes":null,"tags":[]}}})",
       false,
       [](const Playlist& p) {
         EXPECT_FALSE(p.Attributes.has_value());
         ASSERT_TRUE(p.Groups.has_value());
         EXPECT_TRUE(p.Groups->empty());
         const Channel* k = channel(p, "k");
         const Channel* j = channel(p, "j");
         ASSERT_TRUE(k && j);
         ASSERT_TRUE(k->Attributes.has_value());
         EXPECT_TRUE(k->Attributes->empty());
         // Channel k has empty attributes and null tags, and j has the reverse, so a mix-up
         // between the two fields would show.
         EXPECT_FALSE(k->Tags.has_value());
         EXPECT_FALSE(j->Attributes.has_value());
         ASSERT_TRUE(j->Tags.has_value());
         EXPECT_TRUE(j->Tags->empty());
       }},
      {"read {\"untagged\"} lists are the one shared list",
       R"({"channels":{"k":{"tags":["untagged"]},"j":{"tags":["untagged"]},"m":{"tags":["untagged","x"]}}})",
       false,
       [](const Playlist& p) {
         const Channel* k = channel(p, "k");
         const Channel* j = channel(p, "j");
         const Channel* m = channel(p, "m");
         ASSERT_TRUE(k && j && m && k->Tags && j->Tags && m->Tags);
         EXPECT_EQ(k->Tags, (std::vector<std::string>{"untagged"}));
         // Compares addresses, not contents: both channels must refer to the same list object. The
         // list of m begins with the same tag but holds a second one, so its contents are checked
         // separately.
         EXPECT_EQ(&k->Tags->Strings(), &j->Tags->Strings());
         EXPECT_EQ(m->Tags, (std::vector<std::string>{"untagged", "x"}));
       }},
      {"top-level null decodes nothing", "null", false,
       [](const Playlist& p) { EXPECT_EQ(p, Playlist{}); }},
      {"top-level array is the wrong kind", R"([{"name":"x"}])", true,
       [](const Playlist& p) { EXPECT_EQ(p, Playlist{}); }},
      {"top-level text is the wrong kind", R"("x")", true,
       [](const Playlist& p) { EXPECT_EQ(p, Playlist{}); }},
  });
}

// Null means two things depending on the field: a text, flag or number keeps the value it had,
// while a map loses what it held and becomes absent.
TEST(JsonRead, NullLeavesScalarsAndClearsMaps) {
  // The members before the nulls fill the record first.
  auto [p, err] = FromJson(
      R"({"name":"keep","isOnline":true,"checkedAt":9,"attributes":{"x":"1"},"channels":{},)"
      R"("name":null,"isOnline":null,"checkedAt":null,"attributes":null,"channels":null,"groups":null})");
  // Null is accepted for each of these fields, so it does not count as a wrong kind.
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(p.Name, "keep");
  EXPECT_TRUE(p.IsOnline);
  EXPECT_EQ(p.CheckedAt, 9);
  EXPECT_FALSE(p.Attributes.has_value());
  EXPECT_FALSE(p.Channels.has_value());
}

// Trace: the first object gives x=1 and y=1; the second changes y to 2 and adds z=3, and x stays
// because the second object does not mention it.
TEST(JsonRead, ObjectAddsToExistingMap) {
  // The first object fills the map, the second adds to it.
  auto [p, err] = FromJson(R"({"attributes":{"x":"1","y":"1"},"attributes":{"y":"2","z":"3"}})");
  ASSERT_FALSE(err.has_value());
  AttrMap want;
  want.set("x", "1");
  want.set("y", "2");
  want.set("z", "3");
  EXPECT_EQ(p.Attributes, want);
}

// What a repeated member does depends on its kind. A text or a list is replaced, an attribute
// object is merged into the one before, and a repeated key inside the channel map replaces that
// channel as a whole.
TEST(JsonRead, Duplicates) {
  runCases({
      {"later text wins", R"({"name":"x","name":"y"})", false,
       [](const Playlist& p) { EXPECT_EQ(p.Name, "y"); }},
      {"two attribute objects merge, later keys replace earlier",
       R"({"attributes":{"a":"1","b":"2"},"attributes":{"b":"3","c":"4"}})", false,
       [](const Playlist& p) {
         ASSERT_TRUE(p.Attributes.has_value());
         EXPECT_EQ(p.Attributes->size(), 3u);
         EXPECT_EQ(p.Attributes->find("a"), "1");
         EXPECT_EQ(p.Attributes->find("b"), "3");
         EXPECT_EQ(p.Attributes->find("c"), "4");
       }},
      {"duplicate key inside one map", R"({"attributes":{"a":"1","a":"2"}})", false,
       [](const Playlist& p) {
         ASSERT_TRUE(p.Attributes.has_value());
         EXPECT_EQ(p.Attributes->size(), 1u);
         EXPECT_EQ(p.Attributes->find("a"), "2");
       }},
      {"a duplicate channel key replaces the whole channel",
       R"({"channels":{"k":{"title":"1","url":"u"},"k":{"title":"2"}}})", false,
       [](const Playlist& p) {
         ASSERT_TRUE(p.Channels.has_value());
         EXPECT_EQ(p.Channels->size(), 1u);
         EXPECT_EQ(p.Channels->find("k")->Title, "2");
         // The first record had a URL and the second has none. An empty value here shows that the
         // fields of the two were not merged, unlike those of two attribute objects.
         EXPECT_EQ(p.Channels->find("k")->URL, "");
       }},
      {"null after a map makes it absent", R"({"attributes":{"a":"1"},"attributes":null})", false,
       [](const Playlist& p) { EXPECT_FALSE(p.Attributes.has_value()); }},
      {"a later list replaces an earlier one",
       R"({"channels":{"k":{"tags":["a","b"],"tags":["c"]}}})", false,
       [](const Playlist& p) {
         // The second list does not add to the first, otherwise this would be a, b, c.
         EXPECT_EQ(channel(p, "k")->Tags, (std::vector<std::string>{"c"}));
       }},
  });
}

// A bad entry costs that entry, not the map around it, and the error is still reported. Null as an
// entry's value is not an error; it stands for an empty value or an empty record.
TEST(JsonRead, MapEntriesOfTheWrongKind) {
  runCases({
      {"attribute value that is not text is left out, null is an empty value",
       R"({"attributes":{"a":5,"b":"x","c":null,"d":{"e":"f"}}})", true,
       [](const Playlist& p) {
         ASSERT_TRUE(p.Attributes.has_value());
         // The number under a and the object under d are left out; b and the null under c remain.
         EXPECT_EQ(p.Attributes->size(), 2u);
         EXPECT_EQ(p.Attributes->find("b"), "x");
         EXPECT_EQ(p.Attributes->find("c"), "");
       }},
      {"channel value that is not an object is left out, null is an empty record",
       R"({"channels":{"k":5,"j":{"title":"t"},"n":null},"groups":{"g":null},"name":"n"})", true,
       [](const Playlist& p) {
         ASSERT_TRUE(p.Channels.has_value());
         // Channel k held a number and is dropped, which leaves j and the null n. The name after
         // both maps is read as usual.
         EXPECT_EQ(p.Channels->size(), 2u);
         EXPECT_EQ(channel(p, "j")->Title, "t");
         ASSERT_NE(channel(p, "n"), nullptr);
         EXPECT_EQ(*channel(p, "n"), Channel{});
         ASSERT_TRUE(p.Groups && p.Groups->find("g"));
         EXPECT_EQ(*p.Groups->find("g"), Group{});
         EXPECT_EQ(p.Name, "n");
       }},
      {"tags that are not a list leave the tags absent",
       R"({"channels":{"k":{"tags":"a","title":"t"}}})", true,
       [](const Playlist& p) {
         // Absent, not empty: a wrong kind leaves the field as it was before the member.
         EXPECT_FALSE(channel(p, "k")->Tags.has_value());
         EXPECT_EQ(channel(p, "k")->Title, "t");
       }},
      {"a tag that is not text", R"({"channels":{"k":{"tags":["a",5,"b"]}}})", true,
       [](const Playlist& p) {
         // The number leaves an empty tag in its place, so the list keeps its length and "b" stays
         // third. Attribute maps differ here, as they drop the bad entry.
         EXPECT_EQ(channel(p, "k")->Tags, (std::vector<std::string>{"a", "", "b"}));
       }},
      {"group with null attributes and a wrong id",
       R"({"groups":{"g":{"id":1,"name":"G","attributes":null}}})", true,
       [](const Playlist& p) {
         const Group* g = p.Groups->find("g");
         ASSERT_NE(g, nullptr);
         // The numeric id is what raises the error and leaves the id empty. The null attributes
         // are valid and simply mean that there are none.
         EXPECT_EQ(*g, (Group{"", "G", std::nullopt}));
       }},
  });
}

// Half a surrogate pair, or a byte that is not UTF-8, is no error: it becomes U+FFFD and the rest
// of the text is kept. In the raw byte case C3 announces a second byte, but "(" cannot be one, so
// C3 alone is replaced and the bracket stays.
TEST(JsonRead, StringEscapes) {
  runCases({
      {"escapes and surrogate pairs become UTF-8",
       R"({"name":"\u00e9\u65e5\ud83d\ude00\u0041\/\"\\\b\f\n\r\t\u0000\u2028"})", false,
       [](const Playlist& p) {
         // The pair d83d de00 gives 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600, the four bytes
         // starting with F0. The NUL is added as a string of its own because a plain literal would
         // end there when converted.
         EXPECT_EQ(p.Name, std::string("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
                                       "A/\"\\\b\f\n\r\t") +
                               std::string(1, '\0') + "\xE2\x80\xA8");
       }},
      {"lone high surrogate", R"({"name":"\ud800x"})", false,
       [](const Playlist& p) { EXPECT_EQ(p.Name, "\xEF\xBF\xBDx"); }},
      {"lone low surrogate", R"({"name":"\udc00"})", false,
       [](const Playlist& p) { EXPECT_EQ(p.Name, "\xEF\xBF\xBD"); }},
      {"high surrogate before a plain escape", R"({"name":"\ud800\u0041"})", false,
       [](const Playlist& p) {
         // After a high surrogate with no partner, the next escape must still be decoded by itself
         // and not be swallowed as the missing half. The following case goes further: there the
         // next escape starts a real pair, which must come out whole.
         EXPECT_EQ(p.Name,
                   "\xEF\xBF\xBD"
                   "A");
       }},
      {"high surrogate before a pair", R"({"name":"\uD800\uD83D\uDE00"})", false,
       [](const Playlist& p) { EXPECT_EQ(p.Name, "\xEF\xBF\xBD\xF0\x9F\x98\x80"); }},
      {"lone surrogate in a member name", R"({"attributes":{"\udfff":"v"}})", false,
       [](const Playlist& p) { EXPECT_EQ(p.Attributes->find("\xEF\xBF\xBD"), "v"); }},
      {"raw bytes that are not UTF-8 become U+FFFD", "{\"name\":\"a\xFF\xC3(\xE9\"}", false,
       [](const Playlist& p) { EXPECT_EQ(p.Name, "a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD"); }},
  });
}

// Unlike a wrong kind, a syntax error anywhere leaves the record untouched, even when good members
// came before it. In {"name":"x"}x the object itself is complete, yet the name must not be filled
// in, so the whole text has to be checked before fields are taken from it.
TEST(JsonRead, NotWellFormedFillsNothing) {
  const std::string cases[] = {
      "",
      " ",
      "{",
      R"({"name":"x")",
      R"({"name":"x",})",
      R"({"name":"x"} {})",
      R"({"name":"x"}x)",
      R"({'name':'x'})",
      R"({name:"x"})",
      "{\"name\":\"a\x01\"}",  // raw control byte in a string
      R"({"name":"\x"})",      // unknown escape
      R"({"name":"\u12"})",    // short \u escape
      R"({"checkedAt":01})",   // leading zero
      R"({"checkedAt":1.})",
      R"({"checkedAt":-})",
      R"({"checkedAt":+1})",
      R"({"isOnline":tru})",
      R"({"name":"\ud800","x":})",    // mended surrogate, still broken
      "{\"name\":\"a\xFF\",\"x\":}",  // mended byte, still broken
      "{\"checkedAt\":1e400,}",       // mended number, still broken
      "\xFF{}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto [p, err] = FromJson(text);
    EXPECT_TRUE(err.has_value());
    EXPECT_EQ(p, Playlist{});
  }
}

// Builds a record with a wide spread of states for the round trip: characters that need or may get
// escaping, line breaks in the content, a group without attributes, and channels that differ in
// group, status, error and tags.
Playlist sample() {
  Playlist p;
  p.Code = "c&<>";
  p.Name = "Name \xE2\x80\xA8 \"q\"";
  p.Url = "http://h/p.m3u";
  p.Content = "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",A\nhttp://s/a?x=1&y=2\n";
  p.IsOnline = true;
  p.Attributes = AttrMap{};
  p.Attributes->set("url-tvg", "http://e");
  p.Groups.emplace();
  Group g{chanvet::utils::Md5str("News"), "News", std::nullopt};
  p.Groups->insert_or_assign(g.Id, g);
  p.Channels.emplace();
  // Three remainders vary the channels independently: odd ones belong to the group, multiples of 3
  // are offline with an error, and multiples of 5 have no tags at all. Channel 15, for example, is
  // grouped, offline and untagged.
  for (int i = 0; i < 50; ++i) {
    Channel c;
    c.URL = "http://s/" + std::to_string(i) + "?x=1&y=2";
    c.Id = chanvet::utils::Md5str(c.URL);
    c.Title = "Ch\t" + std::to_string(i);
    c.GroupId = i % 2 ? g.Id : "";
    c.Attributes = AttrMap{};
    c.Attributes->set("tvg-id", "id" + std::to_string(i));
    c.Attributes->set("group-title", i % 2 ? "News" : "");
    c.Status = i % 3 ? 200 : 0;
    c.IsOnline = i % 3 != 0;
    c.Error = i % 3 ? "" : "timeout";
    if (i % 5) c.Tags = std::vector<std::string>{"t" + std::to_string(i % 5)};
    c.CheckedAt = 1700000000 + i;
    p.Channels->insert_or_assign(c.Id, c);
  }
  // Matches the loop: 0 to 49 holds 17 multiples of 3, which are offline, and 33 other numbers.
  p.OnlineCount = 33;
  p.OfflineCount = 17;
  p.CheckedAt = -42;
  return p;
}

// Checks both directions: the record read back equals the first one, and writing it again gives
// the same text. The second check would also notice a change in the order of members or map
// entries.
TEST(JsonRead, RoundTrip) {
  const Playlist original = sample();
  const std::string json = ToJson(original);
  auto [back, err] = FromJson(json);
  ASSERT_FALSE(err.has_value()) << err->Message;
  EXPECT_EQ(back, original);
  EXPECT_EQ(ToJson(back), json);

  // Cut off anywhere, the text fills nothing.
  for (std::size_t cut : {std::size_t{1}, json.size() / 3, json.size() / 2, json.size() - 1}) {
    // The last cut takes away just the closing brace, so every member is complete and the record
    // must still stay empty.
    auto [part, partErr] = FromJson(std::string_view(json).substr(0, cut));
    EXPECT_TRUE(partErr.has_value()) << cut;
    EXPECT_EQ(part, Playlist{}) << cut;
  }
}

TEST(JsonRead, LegacyEncodingComesBackAsReplacementCharacters) {
  Playlist p;
  p.Content = "#EXTINF:-1,\xC9t\xE9\n";  // Latin-1 bytes
  const std::string json = ToJson(p);
  EXPECT_NE(json.find(R"("content":"#EXTINF:-1,\ufffdt\ufffd\n")"), std::string::npos) << json;
  auto [back, err] = FromJson(json);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(back.Content, "#EXTINF:-1,\xEF\xBF\xBDt\xEF\xBF\xBD\n");
}

}  // namespace

namespace {

// The maps are keyed by the records' own ids; a record stored under another
// key (text written elsewhere) must keep that key through lookups, later
// replacements and writing.
TEST(JsonRead, MapKeysThatDifferFromIds) {
  // Key k1 appears twice, first with a different id and then with its own, and k3 has no id at
  // all. The lookups below must go by the key in the text and not by the id inside the record.
  auto [p, err] = FromJson(
      R"({"channels":{"k1":{"id":"other","title":"a"},"k2":{"id":"k2","title":"b"},"k1":{"id":"k1","title":"c"},"k3":{"title":"d"}},"groups":{"g":{"name":"G"}}})");
  ASSERT_FALSE(err);
  ASSERT_TRUE(p.Channels);
  ASSERT_EQ(p.Channels->size(), 3u);
  ASSERT_NE(channel(p, "k1"), nullptr);
  EXPECT_EQ(channel(p, "k1")->Title, "c");
  EXPECT_EQ(channel(p, "k3")->Title, "d");
  EXPECT_EQ(channel(p, "k3")->Id, "");
  // This was the id of the first k1 record, which has been replaced; it was never a key.
  EXPECT_EQ(channel(p, "other"), nullptr);
  // The empty id of k3 must not make that record reachable under an empty key.
  EXPECT_EQ(channel(p, ""), nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, ch] : *p.Channels) keys.push_back(k);
  // The second k1 takes the place of the first, so it stays ahead of k2 and does not move to the
  // end.
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k3"}));

  std::string out = ToJson(p);
  EXPECT_NE(out.find(R"("channels":{"k1":{"id":"k1","title":"c")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("k3":{"id":"","title":"d")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("groups":{"g":{"id":"","name":"G","attributes":null}})"), std::string::npos)
      << out;

  // Reading the written text again shows that the keys survive a full cycle even where they differ
  // from the ids.
  auto [back, backErr] = FromJson(out);
  ASSERT_FALSE(backErr);
  EXPECT_EQ(back, p);
}

}  // namespace

namespace {

// The selection reads only the codes of cached records; they must be the codes
// the full reading gives, whatever the text holds.
TEST(JsonRead, CodeAloneMatchesTheFullReading) {
  // Besides plain codes, the list has repeated and oddly spelled names, wrong kinds before and
  // after the code, text cut short, and input that is no object, since a shortcut for one field
  // could part from the full reading in any of these.
  const std::vector<std::string> texts = {
      R"({"code":"news","channels":{"a":{"id":"a"}}})",
      R"({"CODE":"upper"})",
      R"({"code":"first","Code":"second"})",
      R"({"code":5,"name":"n"})",
      R"({"code":null})",
      R"({"name":"no code"})",
      R"({"code":"x","checkedAt":"bad"})",
      R"({"code":"cut)",
      R"(["code","array"])",
      R"("just text")",
      "",
      "not json",
      R"({"code":"\u00e9\ud83d\ude00"})",
      "{\"code\":\"bad \xff byte\"}",
      R"({"code":"big","onlineCount":1e400})",
      R"({"channels":{"k":5},"code":"after wrong kind"})",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(CodeFromJson(t), FromJson(t).Value.Code);
  }
  // The loop shows that the two readings agree, not that they are right. These two lines pin the
  // actual values for a folded name and for a repeated one, where the later wins.
  EXPECT_EQ(CodeFromJson(R"({"CODE":"upper"})"), "upper");
  EXPECT_EQ(CodeFromJson(R"({"code":"first","Code":"second"})"), "second");
}

// Deep nesting in a member nobody reads is still well-formed JSON.
TEST(JsonRead, DeepNestingIsWellFormed) {
  for (int depth : {1100, 5000}) {
    SCOPED_TRACE(depth);
    // The value of x is a run of opening brackets followed by equally many closing ones, so arrays
    // are nested to the given depth with an empty one in the middle.
    const std::string json = R"({"code":"deep","x":)" +
                             std::string(static_cast<std::size_t>(depth), '[') +
                             std::string(static_cast<std::size_t>(depth), ']') + "}";
    auto [p, err] = FromJson(json);
    EXPECT_FALSE(err);
    EXPECT_EQ(p.Code, "deep");
    // The reading of the code alone has to get past the same nesting, so a depth limit in either
    // function would fail this test.
    EXPECT_EQ(CodeFromJson(json), "deep");
  }
}

}  // namespace
