// The hand-coded attribute and title matching against RE2 itself.
//
// RE2 runs in two modes: UTF-8 (its default) on lines that are valid UTF-8,
// and Latin-1 on every line. In Latin-1 mode '.' is any byte but LF, which is
// how the parser treats bytes that are not valid UTF-8: one character each,
// so a title or a value in a legacy single-byte encoding is kept whole. On
// valid UTF-8 the two modes give the same matches for these two patterns.
#include <re2/re2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "playlist/m3u_internal.hpp"
#include "playlist/m3u/reference.hpp"

using namespace std::string_literals;
using chanvet::playlist::detail::parseAttributes;
using chanvet::playlist::detail::parseTitle;

namespace {

using namespace m3utest;

std::map<std::string, std::string> ours(const std::string& line) {
  std::map<std::string, std::string> out;
  auto m = parseAttributes(line);
  for (const auto& [k, v] : m) {
    EXPECT_FALSE(out.count(std::string(k))) << "duplicate name " << k;
    out[std::string(k)] = std::string(v);
  }
  EXPECT_EQ(m.size(), out.size());
  return out;
}

void compareWithRe2(const std::string& line, int* utf8Compared = nullptr) {
  SCOPED_TRACE("line: " + show(line));
  EXPECT_EQ(ours(line), re2Attributes(line, true));
  EXPECT_EQ(parseTitle(line), re2Title(line, true));
  if (validUtf8(line)) {
    EXPECT_EQ(ours(line), re2Attributes(line, false));
    EXPECT_EQ(parseTitle(line), re2Title(line, false));
    if (utf8Compared) ++*utf8Compared;
  }
}

const std::vector<std::string>& trickyLines() {
  static const std::vector<std::string> lines = {
      "",
      ",",
      "#EXTINF:-1",
      "#EXTINF:-1,",
      "#EXTINF:-1 ,",
      "#EXTINF:-1,News",
      "#EXTINF:-1 tvg-id=\"a\" tvg-name=\"A, B\",Title",
      "#EXTINF:-1 tvg-name=\"He said \"hi\"\",Title \"quoted\"",
      "#EXTINF:-1 tvg-logo=\"http://h/l.png?a=1,b=2\" group-title=\"x,y\",T",
      "#EXTINF:-1 TVG-ID=\"5\" tvg_id=\"6\" Tvg-name=\"7\" tvg-Name=\"8\" x1=\"9\" a9b=\"10\"",
      "#EXTINF:-1 tvg-id=\"\" group-title=\"\",",
      "#EXTINF:-1 a=\"1\"a=\"2\",t",
      "a=\"1\"a=\"2\"a=\"3\"",
      "#EXTINF:-1 =\"x\" -=\"y\" --a=\"z\",t",
      "#EXTINF:-1 tvg-id=\"unterminated,Title",
      "#EXTINF:-1 tvg-id=\"a\" tvg-name=\"b,Title",
      "#EXTINF:-1 tvg-id=\"1\",Title x=\"y\" z=\"w\"",
      "#EXTINF:-1,\f",
      "#EXTINF:-1 tvg-id=\"42\",\f",
      "#EXTINF:-1,\v",
      "#EXTINF:-1, \t\f",
      "#EXTINF:-1,  \xC2\xA0Title\xE3\x80\x80 ",
      "#EXTINF:-1,"
      "\xC2\x85\xE2\x80\x8A\xE2\x80\xA8X\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80",
      "#EXTINF:-1,\xE2\x80\x8B zero width is not white",
      "#EXTINF:-1,Title\rwith CR\rinside",
      "#EXTINF:-1\r,\rTitle\r",
      "#EXTINF:-1 tvg-id=\"a\rb\",T",
      "#EXTINF:-1 'single',x",
      "#EXTINF:-1 'single'",
      "#EXTINF:-1 \"double\"",
      "#EXTINF:-1 \"double\" tail",
      "#EXTINF:-1 'a' b \"c\" d ",
      "#EXTINF:-1 'a' b \"c\"\xC2\xA0",
      "#EXTINF:-1 tvg-name=\"Пятый канал\" group-title=\"Новости\",Пятый канал HD",
      "#EXTINF:-1 tvg-name=\"\xCD\xEE\xE2\xEE\xF1\xF2\xE8\",\xCF\xE5\xF0\xE2\xFB\xE9",
      "#EXTINF:-1 a=\"\xFF\" b=\"\xC2\",\xE2\x80",
      "#EXTINF:-1 a=\"x\xC0\xAFy\",\xED\xA0\x80t",
      "#EXTINF:-1 tvg-id=\"a\0b\",Ti\0tle"s,
      "\0\0a=\"\0\"\0,\0"s,
      "#EXTM3U url-tvg=\"http://e/epg.xml\" tvg-shift=\"+3\" x-tvg-url=\"\"",
      "x=\"\"=\"\"",
      "x=\"a\"=\"b\"=\"c\"",
      "ab-cd=\"1\"ef=\"2\"",
      "a==\"1\" b=\"=\" c=\"\"\"",
      "--=\"1\"-=\"2\"",
      "tail=\"",
      "tail=",
      "=\"",
      "\"\",\"\"",
      "'',''",
      ",,,,",
      ", ,",
      " , x",
  };
  return lines;
}

TEST(Matching, TrickyLinesAgreeWithRe2) {
  int utf8 = 0;
  for (const auto& line : trickyLines()) compareWithRe2(line, &utf8);
  EXPECT_GT(utf8, 40);  // most of the table is valid UTF-8 and went through both modes
}

TEST(Matching, RandomLinesAgreeWithRe2) {
  static const std::vector<std::string> pieces = {"a",
                                                  "z",
                                                  "-",
                                                  "t",
                                                  "A",
                                                  "_",
                                                  "1",
                                                  "=",
                                                  "\"",
                                                  "'",
                                                  ",",
                                                  " ",
                                                  "\t",
                                                  "\f",
                                                  "\v",
                                                  "\r",
                                                  "\0"s,
                                                  "\xC2\xA0",
                                                  "\xE3\x80\x80",
                                                  "\xC2\x85",
                                                  "Я",
                                                  "\xFF",
                                                  "\xC2",
                                                  "\xE2\x80",
                                                  "=\"",
                                                  "#EXTINF:-1 ",
                                                  "tvg-id",
                                                  "group-title"};
  std::mt19937 rng(20241220);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> len(0, 24);
  int utf8 = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string line;
    int n = len(rng);
    // every other line avoids the invalid pieces, so the UTF-8 mode gets its share
    bool validOnly = i % 2 == 0;
    for (int k = 0; k < n; ++k) {
      const std::string& p = pieces[pick(rng)];
      if (validOnly && !validUtf8(p)) continue;
      line += p;
    }
    compareWithRe2(line, &utf8);
    if (HasFailure()) break;
  }
  EXPECT_GT(utf8, 2000);
}

// What the Latin-1 comparison stands for, spelt out: legacy single-byte text
// survives as it was written.
TEST(Matching, InvalidUtf8IsKeptByteForByte) {
  const std::string name = "\xCD\xEE\xE2\xEE\xF1\xF2\xE8";  // cp1251
  const std::string line = "#EXTINF:-1 group-title=\"" + name + "\"," + name + " 1";
  auto attrs = parseAttributes(line);
  ASSERT_TRUE(attrs.find("group-title"));
  EXPECT_EQ(*attrs.find("group-title"), name);
  EXPECT_EQ(parseTitle(line), name + " 1");
}

}  // namespace
