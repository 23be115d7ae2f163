// The tag rules of a pass and the tags of one channel.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker::detail {

// Loads the tag file at `path` (tagfile::Init: a warning and no rules when it
// cannot be used) and compiles its rules for one pass; null, after the same
// warning, when they do not fit in memory.
std::shared_ptr<const tagfile::CompiledTags> loadTagRules(std::string_view path);

// The channel's tags from all of `rules`: never empty.
playlist::TagList getTagsForChannel(const tagfile::CompiledTags& rules,
                                    const playlist::Channel& tvChannel);

}  // namespace chanvet::checker::detail
