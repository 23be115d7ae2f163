#include "logger/output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using chanvet::logger::EscapeControls;

TEST(EscapeControls, ControlsBecomeEscapesTheRestStays) {
  struct Case {
    std::string text, want;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain text, 100% [x] 'y' \\ \"z\"", "plain text, 100% [x] 'y' \\ \"z\""},
      {"a\tb", "a\tb"},  // a tab stays
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"fake\rreal", "fake\\rreal"},
      {"two\nlines", "two\\nlines"},
      {"nul\0cut"s, "nul\\x00cut"},
      {"\x01\x08\x0b\x0c\x1f\x7f", "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
      // C1 controls in UTF-8 (CSI, NEL, APC)
      {"\xC2\x9B"
       "31mred\xC2\x85\xC2\x9F",
       "\\u009b31mred\\u0085\\u009f"},
      {"\xC2\x80", "\\u0080"},
      // characters whose bytes merely look like C1 controls stay
      {"\xC2\xA0\xC2\xA9 \xD0\x94\xD0\x9F \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\xC2\xA0\xC2\xA9 \xD0\x94\xD0\x9F \xE2\x80\x94 \xF0\x9F\x98\x80"},
      // bytes that are no UTF-8 stay as they are
      {"\xC2", "\xC2"},
      {"\xC2"
       "A\xFF\x9B",
       "\xC2"
       "A\xFF\x9B"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeControls(c.text), c.want) << ::testing::PrintToString(c.text);
}

TEST(WriteAndFlush, GivesTheCauseOfAFailure) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_EQ(chanvet::logger::WriteAndFlush(mem, "line\n"), 0);
  EXPECT_EQ(std::string(buf, len), "line\n");
  std::fclose(mem);
  std::free(buf);

  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(chanvet::logger::WriteAndFlush(full, "line\n"), ENOSPC);
  std::fclose(full);
  // only standard output's failures are the run's
  EXPECT_EQ(chanvet::logger::StdoutFailure(), 0);
}

}  // namespace
