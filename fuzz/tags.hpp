// The rules of a tag file evaluated one by one, each compiling its own
// pattern, to compare the compiled form with.
#pragma once

#include <string>
#include <vector>

#include "check.hpp"
#include "playlist/playlist.hpp"
#include "tagfile/tagfile.hpp"
#include "utils/utils.hpp"

namespace fuzz {

inline std::vector<std::string> referenceTags(const std::vector<chanvet::tagfile::TagBlock>& rules,
                                              const chanvet::playlist::Channel& ch) {
  std::vector<std::string> found;
  for (const auto& r : rules) {
    auto t = r.GetTags(ch);
    found.insert(found.end(), t.begin(), t.end());
  }
  if (found.empty()) return {"untagged"};
  return chanvet::utils::ArrayUnique(found);
}

inline chanvet::playlist::Channel channel(std::string title, std::string tvgId,
                                          std::string tvgName) {
  chanvet::playlist::Channel ch;
  ch.Title = std::move(title);
  ch.Attributes.emplace();
  if (!tvgId.empty()) ch.Attributes->set("tvg-id", tvgId);
  if (!tvgName.empty()) ch.Attributes->set("tvg-name", tvgName);
  return ch;
}

// The compiled rules give every channel the tags the single rules give it.
inline void checkTags(const std::vector<chanvet::tagfile::TagBlock>& rules,
                      const std::vector<chanvet::playlist::Channel>& channels) {
  const chanvet::tagfile::CompiledTags compiled(rules);
  for (const auto& ch : channels) FUZZ_CHECK(compiled.TagsFor(ch) == referenceTags(rules, ch));
}

}  // namespace fuzz
