// The tag rules of a pass and the tags of one channel.
#include "checker/tags.hpp"

#include <new>

namespace chanvet::checker::detail {

std::shared_ptr<const tagfile::CompiledTags> loadTagRules(std::string_view path) {
  try {
    return std::make_shared<const tagfile::CompiledTags>(tagfile::Init(path));
  } catch (const std::bad_alloc&) {
    // the rules do not fit once compiled: the pass goes on without them
    tagfile::WarnUnusable("out of memory");
    return nullptr;
  }
}

playlist::TagList getTagsForChannel(const tagfile::CompiledTags& rules,
                                    const playlist::Channel& tvChannel) {
  return rules.TagsFor(tvChannel);
}

}  // namespace chanvet::checker::detail
