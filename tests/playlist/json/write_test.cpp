// The bytes of the JSON form: member order, escapes, sorting, absent and empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/json.hpp"
#include "print.hpp"

namespace {

using namespace chanvet::playlist;

// Pairs go in through set() in the order written, so a test can list names unsorted and leave the
// ordering to the JSON writer.
AttrMap attrs(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
  AttrMap m;
  for (const auto& [k, v] : kv) m.set(k, v);
  return m;
}

// AppendJsonString adds the surrounding quotes itself and appends to what is there; starting from
// an empty string leaves exactly one quoted literal, which is why the escape tests wrap their
// expected text in quotes.
std::string jsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// A playlist with a member of every kind: texts needing escapes, absent and
// present-but-empty maps and lists, a negative integer, channels and groups
// inserted out of order.
Playlist fullPlaylist() {
  Playlist p;
  p.Code = "news";
  p.Name = "News & Co";
  p.Description = "line1\nline2";
  p.Url = "http://h/p.m3u?a=1&b=2";
  p.Source = "src";
  p.Content = "#EXTM3U\r\n#EXTINF:-1,One\r\n";
  p.IsOnline = true;
  p.Attributes = attrs({{"x-tvg-url", "http://e/epg.xml"}, {"tvg-shift", "1"}});
  // Groups starts out absent, so emplace() has to come before the inserts through ->; the same
  // holds for Channels below.
  p.Groups.emplace();
  p.Groups->insert_or_assign("g2", Group{"g2", "Sport", std::nullopt});
  p.Groups->insert_or_assign("g1", Group{"g1", "News", std::nullopt});
  p.Channels.emplace();

  // URL, Status, ContentType, Tags and CheckedAt stay unset here, which fixes how defaults are
  // written: "" for text, 0 for numbers, null for the list.
  Channel b2;
  b2.Id = "b2";
  b2.Title = "Tab\there \"q\" back\\slash";
  b2.GroupId = "g2";
  b2.Attributes = attrs({{"k", "v"}});
  p.Channels->insert_or_assign("b2", b2);

  // Tags is present but empty and must come out as [], while Attributes is absent and must come
  // out as null; a1 below has it the other way round, with {} and null.
  Channel a10;
  a10.Id = "a10";
  a10.URL = "u";
  a10.Status = 404;
  a10.Tags.emplace();
  a10.CheckedAt = -1;
  p.Channels->insert_or_assign("a10", a10);

  // Inserted third but expected first: 'A' is 0x41 and sorts before 'a' at 0x61. The full order is
  // A, a1, a10, b2, with a1 ahead of a10 because it is a prefix of it.
  Channel A;
  A.Id = "A";
  A.Title = "<b>One</b>";
  A.URL = "http://s/1.ts?a=1&b=2";
  A.GroupId = "g1";
  // Four names share the prefix "tvg". Byte order gives tvg, tvg-id, tvg-name, tvgid, since '-'
  // (0x2D) is lower than 'i' (0x69).
  A.Attributes = attrs({{"tvg-name", "One"},
                        {"tvgid", "x"},
                        {"tvg-id", "one.tv"},
                        {"group-title", "News"},
                        {"tvg", "t"}});
  A.Status = 200;
  A.IsOnline = true;
  A.ContentType = "video/mp2t";
  A.Tags = std::vector<std::string>{"news", "hd"};
  A.CheckedAt = 1700000000;
  p.Channels->insert_or_assign("A", A);

  Channel a1;
  a1.Id = "a1";
  a1.Title = "Two";
  a1.URL = "http://s/2.ts";
  a1.Attributes.emplace();
  a1.Error = "timeout";
  p.Channels->insert_or_assign("a1", a1);

  p.OnlineCount = 1;
  p.OfflineCount = 3;
  p.CheckedAt = 1700000001;
  return p;
}

constexpr const char* kFullJson =
    R"({"code":"news","name":"News \u0026 Co","description":"line1\nline2",)"
    R"("url":"http://h/p.m3u?a=1\u0026b=2","source":"src",)"
    R"("content":"#EXTM3U\r\n#EXTINF:-1,One\r\n","isOnline":true,)"
    R"("attributes":{"tvg-shift":"1","x-tvg-url":"http://e/epg.xml"},)"
    R"("groups":{"g1":{"id":"g1","name":"News","attributes":null},)"
    R"("g2":{"id":"g2","name":"Sport","attributes":null}},)"
    R"("channels":{)"
    R"("A":{"id":"A","title":"\u003cb\u003eOne\u003c/b\u003e","url":"http://s/1.ts?a=1\u0026b=2",)"
    R"("groupId":"g1","attributes":{"group-title":"News","tvg":"t","tvg-id":"one.tv",)"
    R"("tvg-name":"One","tvgid":"x"},"status":200,"isOnline":true,"error":"",)"
    R"("contentType":"video/mp2t","tags":["news","hd"],"checkedAt":1700000000},)"
    R"("a1":{"id":"a1","title":"Two","url":"http://s/2.ts","groupId":"","attributes":{},)"
    R"("status":0,"isOnline":false,"error":"timeout","contentType":"","tags":null,"checkedAt":0},)"
    R"("a10":{"id":"a10","title":"","url":"u","groupId":"","attributes":null,"status":404,)"
    R"("isOnline":false,"error":"","contentType":"","tags":[],"checkedAt":-1},)"
    R"("b2":{"id":"b2","title":"Tab\there \"q\" back\\slash","url":"","groupId":"g2",)"
    R"("attributes":{"k":"v"},"status":0,"isOnline":false,"error":"","contentType":"",)"
    R"("tags":null,"checkedAt":0}},)"
    R"("onlineCount":1,"offlineCount":3,"checkedAt":1700000001})";

TEST(JsonWrite, FullPlaylistBytes) { EXPECT_EQ(ToJson(fullPlaylist()), kFullJson); }

// Members left unset are still written, each in its fixed place, so a reader of the JSON finds the
// same set of names for every playlist.
TEST(JsonWrite, NeverParsedIsNullParsedEmptyIsBraces) {
  Playlist p;
  p.Description = "Playlist from filesystem";
  p.Url = "/tmp/x.m3u";
  p.Source = "-f";
  p.IsOnline = true;
  EXPECT_EQ(ToJson(p),
            R"({"code":"","name":"","description":"Playlist from filesystem","url":"/tmp/x.m3u",)"
            R"("source":"-f","content":"","isOnline":true,"attributes":null,"groups":null,)"
            R"("channels":null,"onlineCount":0,"offlineCount":0,"checkedAt":0})");
  // Nothing else changes between the two comparisons, so the switch from null to {} comes from
  // these three calls alone.
  p.Attributes.emplace();
  p.Groups.emplace();
  p.Channels.emplace();
  EXPECT_EQ(ToJson(p),
            R"({"code":"","name":"","description":"Playlist from filesystem","url":"/tmp/x.m3u",)"
            R"("source":"-f","content":"","isOnline":true,"attributes":{},"groups":{},)"
            R"("channels":{},"onlineCount":0,"offlineCount":0,"checkedAt":0})");
}

// The list b, a, b shows that a report is neither sorted nor stripped of duplicates, and "prefix"
// shows that the output string is extended, not replaced.
TEST(JsonWrite, ReportIsArrayInListOrderAndAppends) {
  Playlist a = fullPlaylist();
  Playlist b;
  b.Code = "zz";
  std::string out = "prefix";
  AppendJson(out, std::vector<Playlist>{b, a, b});
  EXPECT_EQ(out, "prefix[" + ToJson(b) + "," + kFullJson + "," + ToJson(b) + "]");
  EXPECT_EQ(ToJson(std::vector<Playlist>{}), "[]");

  std::string ch = "x";
  // A single channel is written as its bare object, without the map key that precedes it inside a
  // playlist. The dereference relies on fullPlaylist() holding a1.
  AppendJson(ch, (*a.Channels->find("a1")));
  EXPECT_EQ(
      ch,
      R"(x{"id":"a1","title":"Two","url":"http://s/2.ts","groupId":"","attributes":{},)"
      R"("status":0,"isOnline":false,"error":"timeout","contentType":"","tags":null,"checkedAt":0})");
  std::string g;
  AppendJson(g, Group{"i", "<n>", AttrMap{}});
  EXPECT_EQ(g, R"({"id":"i","name":"\u003cn\u003e","attributes":{}})");
}

// Order is decided on the raw names, before escaping: "<&>" starts with 0x3C and falls between "9"
// (0x39) and "B" (0x42), whereas its escaped form starts with a backslash (0x5C) and would land
// after "B". Bytes must compare as unsigned, or 0xC3 would count as negative and come first.
TEST(JsonWrite, MapKeysAreEscapedAndSortedByBytes) {
  Playlist p;
  // 0xC3 0xA9 (é) sorts after every ASCII byte; "-" before letters and digits
  // before upper case before lower case.
  p.Attributes = attrs({{"\xC3\xA9", "1"},
                        {"b", "2"},
                        {"B", "3"},
                        {"a-b", "4"},
                        {"ab", "5"},
                        {"a", "6"},
                        {"9", "7"},
                        {"<&>", "8"}});
  std::string json = ToJson(p);
  // The text searched for runs from the opening brace to the closing one, so a missing, extra or
  // misplaced pair makes the search fail. Its last piece is an ordinary literal because \xC3\xA9
  // must become real bytes there.
  EXPECT_NE(json.find(R"("attributes":{"9":"7","\u003c\u0026\u003e":"8","B":"3","a":"6",)"
                      R"("a-b":"4","ab":"5","b":"2",)"
                      "\"\xC3\xA9\":\"1\"}"),
            std::string::npos)
      << json;
}

TEST(JsonWrite, ChannelKeysSortedPastCommonPrefix) {
  // Keys that share their first eight bytes, and keys that are prefixes of others.
  const std::vector<std::string> sortedKeys = {"",           "abcdefg",   "abcdefgh", "abcdefgh1",
                                               "abcdefgh10", "abcdefgh2", "b"};
  Playlist p;
  p.Channels.emplace();
  // The channels are default ones with no Id set, so the names in the output can come only from
  // the map keys.
  for (const char* k : {"abcdefgh2", "abcdefgh", "abcdefgh10", "abcdefg", "abcdefgh1", "b", ""})
    p.Channels->insert_or_assign(k, Channel{});
  const std::string json = ToJson(p);
  std::size_t last = 0;
  for (const auto& k : sortedKeys) {
    // The quotes on both sides keep "abcdefgh" from matching inside "abcdefgh1", and the trailing
    // {"id" ties the match to a key that opens a channel object.
    std::size_t pos = json.find("\"" + k + "\":{\"id\"");
    // Has to stop the test: npos is the largest size_t, so it would pass the order check below and
    // then make every later key look out of order.
    ASSERT_NE(pos, std::string::npos) << k;
    EXPECT_GT(pos, last) << "key \"" << k << "\" out of order in " << json;
    last = pos;
  }
}

struct EscapeCase {
  // A std::string and not a char pointer, so an input can contain a NUL byte; the control
  // character case passes its length of 4 for that reason.
  std::string in;
  std::string out;  // without the quotes
};

TEST(JsonWrite, Escapes) {
  const EscapeCase cases[] = {
      {"plain text / 123", "plain text / 123"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x0b\x1f", 4), "\\u0000\\u0001\\u000b\\u001f"},
      {"<>&", "\\u003c\\u003e\\u0026"},
      {"a=1&b=2", "a=1\\u0026b=2"},
      {"\x7f", "\x7f"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},  // neighbours stay
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD is kept as is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), "\"" + c.out + "\"") << c.in;
}

TEST(JsonWrite, InvalidUtf8OneReplacementPerByte) {
  // After a bad byte, decoding resumes at the very next one: in E2 82 'z' the lead byte fails,
  // then 82 fails as a lone continuation, and 'z' is kept. The literal "a\xBF" is split before "b"
  // because a hex escape would otherwise swallow the b as another digit.
  const EscapeCase cases[] = {
      {"\x80", "\\ufffd"},  // lone continuation
      {"a\xBF"
       "b",
       "a\\ufffdb"},                                         // continuation inside text
      {"\xC3", "\\ufffd"},                                   // 2-byte cut off at the end
      {"\xC3(", "\\ufffd("},                                 // 2-byte with a bad second byte
      {"\xE2\x82", "\\ufffd\\ufffd"},                        // 3-byte cut off
      {"\xE2\x82z", "\\ufffd\\ufffdz"},                      // 3-byte broken in the middle
      {"\xF0\x9F\x98", "\\ufffd\\ufffd\\ufffd"},             // 4-byte cut off
      {"\xC0\x80", "\\ufffd\\ufffd"},                        // overlong NUL
      {"\xC1\xBF", "\\ufffd\\ufffd"},                        // overlong
      {"\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},             // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // overlong 4-byte
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
      {"\xED\xBF\xBF", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+DFFF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                      // U+D7FF is fine
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},              // U+10FFFF is fine
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xF5\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xFE\xFF", "\\ufffd\\ufffd"},
      {"\xE9t\xE9", "\\ufffdt\\ufffd"},  // Latin-1 "ete" with accents
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), "\"" + c.out + "\"") << c.out;
}

TEST(JsonWrite, EscapesAtEveryPositionOfLongText) {
  // Runs of plain bytes are copied in blocks; put the special byte at every
  // offset around the block edges.
  const EscapeCase specials[] = {
      {"<", "\\u003c"},
      {"\n", "\\n"},
      {"\x80", "\\ufffd"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\\ufffd\\ufffd\\ufffd"},
  };
  for (const auto& sp : specials) {
    // i plain bytes go before the special and 40 - i after it, so both ends are included: at 0 the
    // special opens the text, at 40 it closes it.
    for (std::size_t i = 0; i <= 40; ++i) {
      std::string in(i, 'a');
      in += sp.in;
      in += std::string(40 - i, 'b');
      std::string want = "\"" + std::string(i, 'a') + sp.out + std::string(40 - i, 'b') + "\"";
      ASSERT_EQ(jsonString(in), want) << "offset " << i << " special " << sp.out;
      // The same special cut off at the very end of the text.
      std::string tail(i, 'a');
      // With nothing after the special, a multi-byte sequence ends exactly where the text does,
      // and the truncated one is cut by the end instead of by a 'b'.
      tail += sp.in;
      ASSERT_EQ(jsonString(tail), "\"" + std::string(i, 'a') + sp.out + "\"") << "offset " << i;
    }
  }
}

}  // namespace
