// The tag-file reader on any text: an unusable file gives no rules and an
// error text; the texts of a usable one are UTF-8; and its compiled rules tag
// a few channels as the single rules do.
#include "tagfile/tagfile.hpp"

#include <string>
#include <vector>

#include "check.hpp"
#include "tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet;
  auto [rules, err] = tagfile::Decode(fuzz::asText(data, size));
  if (err) {
    FUZZ_CHECK(rules.empty());
    FUZZ_CHECK(!err->Message.empty());
    return 0;
  }
  std::vector<playlist::Channel> channels = {
      fuzz::channel("Example News HD", "news.example", "Example News"),
      fuzz::channel("", "sport.example", ""),
      fuzz::channel("\xD0\x94\xD0\xB5\xD1\x82\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 UHD", "", "Kino 4K"),
  };
  for (const auto& r : rules) {
    FUZZ_CHECK(fuzz::validUtf8(r.TvgId) && fuzz::validUtf8(r.TvgName) && fuzz::validUtf8(r.Title));
    for (const auto& t : r.Tags) FUZZ_CHECK(fuzz::validUtf8(t));
    // a channel whose texts are the patterns themselves
    if (channels.size() < 8) channels.push_back(fuzz::channel(r.Title, r.TvgId, r.TvgName));
  }
  fuzz::checkTags(rules, channels);
  return 0;
}
