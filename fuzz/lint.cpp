// The lint rules on any text: every finding is on a line of the text, in
// line order, with a message of bounded length; the JSON form of the
// findings is valid UTF-8; a rule left out gives no finding.
#include <algorithm>
#include <string>

#include "check.hpp"
#include "lint/lint.hpp"

namespace {

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet::lint;
  const std::string_view text = fuzz::asText(data, size);
  const std::uint64_t lines =
      static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::vector<Finding> all = Lint(text);
  std::uint64_t last = 0;
  for (const Finding& f : all) {
    FUZZ_CHECK(f.Line >= 1 && f.Line <= lines);
    FUZZ_CHECK(f.Line >= last);
    FUZZ_CHECK(f.Of != nullptr);
    FUZZ_CHECK(f.Message.size() < 400);
    last = f.Line;
  }
  FUZZ_CHECK(validUtf8(JsonObjects("p", all)));
  if (!all.empty()) {
    RuleSet rules;
    rules.Ignore = {std::string(all.front().Of->Id)};
    for (const Finding& f : Lint(text, rules)) FUZZ_CHECK(f.Of != all.front().Of);
  }
  return 0;
}
