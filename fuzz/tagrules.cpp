// The compiled tag rules on any patterns and channel texts, against the rules
// evaluated one by one. Input, one item a line:
//   i<pattern>\t<tag>,<tag>...   a rule on tvg-id (n: tvg-name, t: title)
//   @<title>\t<tvg-id>\t<tvg-name>   a channel
// Other lines are ignored, and so are rules past the 8th and channels past
// the 4th (the single rules compile their pattern for every channel).
#include <string>
#include <vector>

#include "check.hpp"
#include "tagfile/tagfile.hpp"
#include "tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet;
  std::vector<tagfile::TagBlock> rules;
  std::vector<playlist::Channel> channels;
  for (const auto& line : fuzz::split(fuzz::asText(data, size), '\n')) {
    if (line.empty()) continue;
    auto fields = fuzz::split(std::string_view(line).substr(1), '\t');
    if (line[0] == '@') {
      if (channels.size() == 4) continue;
      fields.resize(3);
      channels.push_back(fuzz::channel(fields[0], fields[1], fields[2]));
      continue;
    }
    if ((line[0] != 'i' && line[0] != 'n' && line[0] != 't') || rules.size() == 8) continue;
    tagfile::TagBlock b;
    (line[0] == 'i' ? b.TvgId : line[0] == 'n' ? b.TvgName : b.Title) = fields[0];
    if (fields.size() > 1) b.Tags = fuzz::split(fields[1], ',');
    rules.push_back(std::move(b));
  }
  if (channels.empty()) channels.push_back(fuzz::channel("", "", ""));
  fuzz::checkTags(rules, channels);
  return 0;
}
