// The JSON report: one line of the whole list, whether it was written, and
// the shield a terminal gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "playlist/json.hpp"
#include "report/json_report.hpp"

namespace chanvet::report {
namespace {

using playlist::Playlist;

TEST(WriteReport, OneLineOfTheWholeList) {
  std::vector<Playlist> lists(2);
  lists[0].Code = "a<b>";
  lists[1].Name = "line\nbreak";
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  WriteReport(f, lists);
  std::string got(buf, len);  // flushed by WriteReport itself
  std::fclose(f);
  std::free(buf);
  EXPECT_EQ(got, playlist::ToJson(lists) + "\n");
  EXPECT_EQ(got.find('\n'), got.size() - 1);
  EXPECT_EQ(got.front(), '[');

  f = open_memstream(&buf, &len);
  WriteReport(f, {});
  got.assign(buf, len);
  std::fclose(f);
  std::free(buf);
  EXPECT_EQ(got, playlist::ToJson(std::vector<Playlist>{}) + "\n");
}

TEST(WriteReport, SaysWhetherTheLineWasWritten) {
  std::vector<Playlist> lists(1);
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_TRUE(WriteReport(f, lists));
  std::fclose(f);
  std::free(buf);
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(WriteReport(full, lists));
  std::fclose(full);
}

// Text JSON leaves as it is but a terminal would act on, and its neighbours.
TEST(ShieldJsonForTerminal, EscapesDelAndC1Only) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"[{\"name\":\"a\x7f\"}]", "[{\"name\":\"a\\u007f\"}]"},
      {"\"\xC2\x80\xC2\x9B[2J\xC2\x9F\"", "\"\\u0080\\u009b[2J\\u009f\""},
      // U+00A0 and up, and other characters with 0x80 to 0x9F bytes, stay
      {"\"\xC2\xA0\xC2\xA9\xD0\x94\xE2\x82\xAC\xF0\x9F\x98\x80\"",
       "\"\xC2\xA0\xC2\xA9\xD0\x94\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\"\\u001b\\r\\t\"", "\"\\u001b\\r\\t\""},
      {"\"\xC2\"", "\"\xC2\""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShieldJsonForTerminal(c.text), c.want) << ::testing::PrintToString(c.text);

  // the report of a hostile playlist: the same JSON, and no byte a terminal acts on
  std::vector<Playlist> lists(1);
  lists[0].Name =
      "\x1b]0;title\x07\x1b[2J\rover\x7f\xC2\x9B"
      "31m\xC2\x85\xD0\x94";
  const std::string json = playlist::ToJson(lists);
  const std::string shielded = ShieldJsonForTerminal(json);
  for (std::size_t i = 0; i < shielded.size(); ++i) {
    const auto b = static_cast<unsigned char>(shielded[i]);
    EXPECT_TRUE(b >= 0x20 && b != 0x7f) << i;
    if (b == 0xC2 && i + 1 < shielded.size()) {
      EXPECT_GE(static_cast<unsigned char>(shielded[i + 1]), 0xA0) << i;
    }
  }
  auto [back, err] = playlist::FromJson(shielded.substr(1, shielded.size() - 2));
  ASSERT_FALSE(err);
  EXPECT_EQ(back.Name, lists[0].Name);
}

}  // namespace
}  // namespace chanvet::report
