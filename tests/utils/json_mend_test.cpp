// The JSON pre-pass: what it replaces for each number policy, and that it
// leaves everything else, syntax errors included, as it stands.
#include "utils/json_mend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using chanvet::utils::JsonNumbers;
using chanvet::utils::MendJson;

struct Case {
  std::string in;
  std::string half;  // JsonNumbers::NonInt64AsHalf
  std::string zero;  // JsonNumbers::AllAsZero
};

TEST(MendJson, ReplacesOnlyWhatTheParserRefuses) {
  const std::vector<Case> cases = {
      // strings, the same under both policies
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["\ud800x"])", R"(["\ufffdx"])", R"(["\ufffdx"])"},
      {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])", R"(["\ufffd\ufffd"])"},
      {R"(["\uD800\uD83D\uDE00"])", R"(["\ufffd\uD83D\uDE00"])", R"(["\ufffd\uD83D\uDE00"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\ud8"])", R"(["\ud8"])", R"(["\ud8"])"},
      {R"(["\"\ud800"])", R"(["\"\ufffd"])", R"(["\"\ufffd"])"},
      {"[\"a\xFF\xC3(\xE9\"]", "[\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\"]",
       "[\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\"]"},
      {"[\"\xED\xA0\x80\xE2\x82\xAC\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\"]",
       "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\"]"},
      {R"(["1.5e400"])", R"(["1.5e400"])", R"(["1.5e400"])"},  // numbers in strings stay
      {"[\"a\\", "[\"a\\", "[\"a\\"},                          // cut after a backslash
      {"\xFF[]", "\xFF[]", "\xFF[]"},                          // bytes outside strings stay
      // numbers
      {"[12,-0,1.5,1e2,-1E-2]", "[12,-0,0.5,0.5,0.5]", "[0,0,0,0,0]"},
      {"[9223372036854775807,-9223372036854775808]", "[9223372036854775807,-9223372036854775808]",
       "[0,0]"},
      {"[9223372036854775808,-9223372036854775809]", "[0.5,0.5]", "[0,0]"},
      {"[123456789012345678901234567890,1e400]", "[0.5,0.5]", "[0,0]"},
      // runs that are no single number: the grammar's policy takes each number
      // it can read, the other leaves the whole run
      {"[1e5e5]", "[0.5e5]", "[1e5e5]"},
      {"[1.5.3]", "[0.5.3]", "[1.5.3]"},
      {"[01,1.,-,+1,1e+]", "[01,1.,-,+1,1e+]", "[01,1.,-,+0,1e+]"},
      {"[tru,nul]", "[tru,nul]", "[tru,nul]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MendJson(c.in, JsonNumbers::NonInt64AsHalf), c.half);
    EXPECT_EQ(MendJson(c.in, JsonNumbers::AllAsZero), c.zero);
  }
}

}  // namespace
