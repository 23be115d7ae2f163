// The tag rules of a pass and the tags of one channel.
#include "checker/tags.hpp"

namespace chanvet::checker::detail {

std::shared_ptr<const tagfile::CompiledTags> loadTagRules(std::string_view path) {
  return std::make_shared<const tagfile::CompiledTags>(tagfile::Init(path));
}

std::vector<std::string> getTagsForChannel(const tagfile::CompiledTags& rules,
                                           const playlist::Channel& tvChannel) {
  return rules.TagsFor(tvChannel);
}

}  // namespace chanvet::checker::detail
