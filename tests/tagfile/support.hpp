// Helpers shared by the tag rule tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "playlist/playlist.hpp"
#include "tagfile/tagfile.hpp"
#include "utils/utils.hpp"

namespace tagtest {

using Tags = std::vector<std::string>;

// A parsed channel: the attribute map is always present, possibly empty.
inline chanvet::playlist::Channel channel(
    std::string title, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  chanvet::playlist::Channel ch;
  ch.Title = std::move(title);
  ch.Attributes.emplace();
  for (const auto& [k, v] : attrs) ch.Attributes->set(k, v);
  return ch;
}

inline chanvet::tagfile::TagBlock rule(std::string tvgId, std::string tvgName, std::string title,
                                       Tags tags) {
  return chanvet::tagfile::TagBlock{std::move(tvgId), std::move(tvgName), std::move(title),
                                    std::move(tags)};
}

// The tags of a channel by evaluating every rule on its own, the way each
// probe would without any compiled form.
inline Tags referenceTags(const std::vector<chanvet::tagfile::TagBlock>& rules,
                          const chanvet::playlist::Channel& ch) {
  Tags found;
  for (const auto& r : rules) {
    auto t = r.GetTags(ch);
    found.insert(found.end(), t.begin(), t.end());
  }
  if (found.empty()) return {"untagged"};
  return chanvet::utils::ArrayUnique(found);
}

}  // namespace tagtest
