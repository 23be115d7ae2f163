// The value syntax of the command line on any text: unsigned literals read
// back from their decimal form, CSV records read back from their quoted form,
// and the edit distance is symmetric, bounded and zero only for texts equal
// but for ASCII case.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "check.hpp"
#include "cmd/command.hpp"
#include "cmd/values.hpp"

namespace {

bool equalFolded(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet::cmd;
  const std::string_view text = fuzz::asText(data, size);

  (void)ParseBool(text);

  if (auto v = ParseUint(text)) {
    FUZZ_CHECK(ParseUint(std::to_string(*v)) == v);
    // plain decimal digits mean what from_chars makes of them
    if (!text.empty() && text[0] != '0' &&
        text.find_first_not_of("0123456789") == std::string_view::npos) {
      std::uint64_t d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      FUZZ_CHECK(r.ec == std::errc{} && d == *v);
    }
  }

  if (auto fields = ParseCsvRecord(text)) {
    std::string quoted;
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i) quoted += ',';
      quoted += '"';
      for (char c : (*fields)[i]) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      quoted += '"';
    }
    FUZZ_CHECK(ParseCsvRecord(quoted) == fields);
  }

  // the text cut in two (the distance is quadratic: both halves bounded)
  const std::string_view a = text.substr(0, std::min<std::size_t>(text.size() / 2, 64));
  const std::string_view b = text.substr(text.size() / 2, 64);
  const std::size_t d = EditDistance(a, b);
  FUZZ_CHECK(d == EditDistance(b, a));
  FUZZ_CHECK(d <= std::max(a.size(), b.size()));
  FUZZ_CHECK(d >= std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
  FUZZ_CHECK((d == 0) == equalFolded(a, b));
  return 0;
}
